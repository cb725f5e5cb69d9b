// Lookups a connection makes in the configuration document: by name, by attribute
// and by path, in a configuration of a realistic size.
#include "common/XmlTools.h"

#include <benchmark/benchmark.h>

namespace {

std::string MakeConfig() {
    std::string text = "<config><gateways>";
    for (int g = 0; g < 10; ++g) {
        text += "<gateway type=\"smtp\" id=\"{g" + std::to_string(g) + "}\"><name>G" +
                std::to_string(g) + "</name><address>0.0.0.0:" + std::to_string(2500 + g) +
                "</address><hostName>mx.example.com</hostName><forwardList>";
        for (int s = 0; s < 5; ++s)
            text += "<server id=\"{s" + std::to_string(s) + "}\"><address>10.0.0." +
                    std::to_string(s) + ":25</address></server>";
        text += "</forwardList></gateway>";
    }
    text += "</gateways><rules><dictionaryAttack><failCount>5</failCount></dictionaryAttack>"
            "</rules></config>";
    return text;
}

void BM_NameLookups(benchmark::State& state) {
    pw::TXmlDocument doc;
    // Parsing is outside the timed loop; only the three lookups per iteration are measured.
    doc.SetValue(MakeConfig());
    // Child(9) is the tenth and last gateway, and Child(4) below is the last server of its forward
    // list, so the lookups by position reach the end of each list.
    pw::TXmlElement* gateway = doc.Root()->FindChild("gateways")->Child(9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gateway->GetChildValue("hostName"));
        benchmark::DoNotOptimize(gateway->HasChild("banner"));
        benchmark::DoNotOptimize(gateway->ChildNamed("forwardList")->Child(4));
    }
}
BENCHMARK(BM_NameLookups);

void BM_FindGatewayById(benchmark::State& state) {
    pw::TXmlDocument doc;
    doc.SetValue(MakeConfig());
    pw::TXmlElement* gateways = doc.Root()->FindChild("gateways");
    for (auto _ : state)
        benchmark::DoNotOptimize(gateways->FindChildWithAttribute("id", "{G9}", "gateway"));
}
BENCHMARK(BM_FindGatewayById);

void BM_ReadPath(benchmark::State& state) {
    pw::TXmlDocument doc;
    doc.SetValue(MakeConfig());
    // The path picks gateway {g9} and server {s4}, each the last of its siblings.
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.Root()->ReadPath(
            "gateways/gateway[@id={g9}]/forwardList/server[@id={s4}]/address", ""));
}
BENCHMARK(BM_ReadPath);

} // namespace
