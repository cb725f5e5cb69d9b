/*
 * Keeps named regular expressions in a vector searched by case-blind name, and checks values
 * against them. Add appends, replaces or, given an empty expression, removes an entry. Validate
 * anchors the expression to the whole value, runs the engine and rewraps its errors as EValidator;
 * it judges the match only when judge is set and the entry says what it takes. The module's one
 * registry lives in an unnamed-namespace pointer that InitializeValidators must fill before
 * GlobalValidators is called.
 */
#include "snapin/Validators.h"

#include "platform/console/regexpr/RegExpr.h"
#include "platform/console/vcl/Classes.h"
#include "platform/text/TextCase.h"

#include <algorithm>
#include <cassert>
#include <memory>

namespace pw::snapin {

namespace {

// Backslashes before punctuation are literals in the expression syntax.
constexpr struct {
    const char* name;
    // None of these is registered with a Takes text, so Validate never refuses a value for failing
    // to match them.
    const char* expression;
} kDefaultValidators[] = {
    {"notblank", R"(.+)"},
    {"username", R"([A-Za-z0-9_\.\-]+)"},
    {"mailbox", R"([A-Za-z0-9_\.\-]+)"},
    {"email-localpart", R"([A-Za-z0-9\!\#\$\%\&\'\*\+\-\/\=\?\^\_\`\{\|\}\~\.]+)"},
    {"email",
     R"([A-Za-z0-9\!\#\$\%\&\'\*\+\-\/\=\?\^\_\`\{\|\}\~\.]+\@([A-Za-z0-9\-]+\.)+[A-Za-z]{1,5})"},
    {"domain", R"(([A-Za-z0-9\-]+\.)+[A-Za-z]{1,5})"},
    {"domain-helo", R"(([A-Za-z0-9\-]+\.)+[A-Za-z]{1,5})"},
    {"integer", R"([0-9]+)"},
    {"float", R"([0-9]*\.?[0-9]*e?[0-9]*)"},
    {"hex", R"([A-Fa-f0-9]+)"},
    {"cent", R"((0|1)?[0-9]{1,2})"},
    {"ip-address", R"((1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2})"},
    {"ip-cidr",
     R"((1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\/[1-3]?[0-9])"},
    {"ip-wildcard",
     R"(((1|2)?[0-9]{1,2}|\*)\.((1|2)?[0-9]{1,2}|\*)\.((1|2)?[0-9]{1,2}|\*)\.((1|2)?[0-9]{1,2}|\*))"},
    {"ip-port",
     R"((1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\.(1|2)?[0-9]{1,2}\:[1-9][0-9]{0,4})"},
    {"domain-wildcard", R"([A-Za-z0-9\-\*\.]+)"},
    {"smtp-statuscode", R"([1-5][0-9][0-9])"},
    {"smtp-enhstatuscode", R"([0-9]+\.[0-9]+\.[0-9]+)"},
};

std::unique_ptr<TValidators> gGlobalValidators;
} // namespace

// Linear scan; the pointer returned points into FItems and is void after any push_back or erase.
const TValidators::TEntry* TValidators::Find(std::string_view name) const {
    auto it = std::find_if(FItems.begin(), FItems.end(),
                           [&](const TEntry& entry) { return SameText(entry.Name, name); });
    return it == FItems.end() ? nullptr : &*it;
}

void TValidators::Add(std::string_view name, std::string_view expression, std::string_view takes) {
    const TEntry* entry = Find(name);
    if (!entry) {
        // An empty expression for an unknown name does nothing.
        if (!expression.empty())
            FItems.push_back({std::string(name), std::string(expression), std::string(takes)});
        return;
    }
    // Find gives a const pointer, so its offset is turned into an index to change or erase the
    // entry.
    auto index = entry - FItems.data();
    if (expression.empty()) {
        FItems.erase(FItems.begin() + index);
        return;
    }
    FItems[index].Expression = std::string(expression);
    FItems[index].Takes = std::string(takes);
}

void TValidators::Validate(std::string_view value, std::string_view name, bool judge) const {
    const TEntry* entry = Find(name);
    if (!entry)
        throw EValidator("No such validator: " + std::string(name));
    bool matched = false;
    try {
        vcl::TRegExpr expression;
        // The anchors make the whole value match: "integer" fails for "12a".
        expression.SetExpression("^" + entry->Expression + "$");
        matched = expression.Exec(value);
    } catch (const std::exception& e) {
        throw EValidator("Validator (" + std::string(name) + ") " + entry->Expression +
                         " returned " + e.what());
    }
    if (judge && !matched && !entry->Takes.empty())
        throw EValidator("\"" + std::string(value) + "\" is not " + entry->Takes + ".");
}

void TValidators::ValidateList(std::string_view value, std::string_view names, bool judge) const {
    vcl::TStringList list;
    list.SetCommaText(names);
    for (int i = 0; i < list.Count(); ++i)
        Validate(value, list[i], judge);
}

void TValidators::RegisterDefaultValidators() {
    for (const auto& validator : kDefaultValidators)
        Add(validator.name, validator.expression);
}

void TValidators::RegisterFieldValidators() {
    // Alternatives cover 250–255, 200–249, 100–199 and 0–99, so "256" and "01" fail.
    const std::string octet = R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9]))";
    const std::string ipv4 = octet + R"(\.)" + octet + R"(\.)" + octet + R"(\.)" + octet;
    // Ports 1 to 65535 without leading zeros: "65536" and "0" match no alternative.
    const std::string port =
        "(6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}|[1-9][0-9]{0,3})";
    // One DNS label of 1 to 63 characters that begins and ends with a letter or digit.
    const std::string label = R"([A-Za-z0-9]([A-Za-z0-9\-]{0,61}[A-Za-z0-9])?)";
    // A host's name: labels, the last of which holds a letter (so that "999.1.1.1" is read
    // as the address it is meant to be, and refused).
    const std::string name = "(" + label + R"(\.)*(?=[0-9\-]*[A-Za-z]))" + label;
    // Left empty, a listening address and a host name are the service's defaults (every
    // address at the protocol's port; no name).
    Add("listen-address", "(" + ipv4 + ":" + port + ")?",
        "a numeric address and a port from 1 to 65535, such as 0.0.0.0:25");
    Add("host-port", "(" + name + "|" + ipv4 + "):" + port,
        "a host name or address and a port from 1 to 65535, such as mail.example.org:25");
    // The trailing ? lets the empty value through; host-port has no such ? and refuses it.
    Add("host-name", "(" + name + "|" + ipv4 + R"(|\[)" + ipv4 + R"(\]|\[IPv6:[0-9A-Fa-f:.]+\])?)",
        "a domain name or an address literal, such as mail.example.org or [192.0.2.1]");
}

TValidators& GlobalValidators() {
    // Holds only between InitializeValidators and FinalizeValidators.
    assert(gGlobalValidators && "the module's initialisation makes the validators");
    return *gGlobalValidators;
}

void InitializeValidators() {
    // A fresh registry replaces any earlier one; the field validators come second, so Add would
    // let them replace a built-in of the same name.
    gGlobalValidators = std::make_unique<TValidators>();
    gGlobalValidators->RegisterDefaultValidators();
    gGlobalValidators->RegisterFieldValidators();
}

void FinalizeValidators() {
    gGlobalValidators.reset();
}

} // namespace pw::snapin
