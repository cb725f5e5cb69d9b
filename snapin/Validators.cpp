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

const TValidators::TEntry* TValidators::Find(std::string_view name) const {
    auto it = std::find_if(FItems.begin(), FItems.end(),
                           [&](const TEntry& entry) { return SameText(entry.Name, name); });
    return it == FItems.end() ? nullptr : &*it;
}

void TValidators::Add(std::string_view name, std::string_view expression) {
    const TEntry* entry = Find(name);
    if (!entry) {
        if (!expression.empty())
            FItems.push_back({std::string(name), std::string(expression)});
        return;
    }
    auto index = entry - FItems.data();
    if (expression.empty())
        FItems.erase(FItems.begin() + index);
    else
        FItems[index].Expression = std::string(expression);
}

void TValidators::Validate(std::string_view value, std::string_view name) const {
    const TEntry* entry = Find(name);
    if (!entry)
        throw EValidator("No such validator: " + std::string(name));
    try {
        vcl::TRegExpr expression;
        expression.SetExpression("^" + entry->Expression + "$");
        expression.Exec(value);
    } catch (const std::exception& e) {
        throw EValidator("Validator (" + std::string(name) + ") " + entry->Expression +
                         " returned " + e.what());
    }
}

void TValidators::ValidateList(std::string_view value, std::string_view names) const {
    vcl::TStringList list;
    list.SetCommaText(names);
    for (int i = 0; i < list.Count(); ++i)
        Validate(value, list[i]);
}

void TValidators::RegisterDefaultValidators() {
    for (const auto& validator : kDefaultValidators)
        Add(validator.name, validator.expression);
}

TValidators& GlobalValidators() {
    assert(gGlobalValidators && "the module's initialisation makes the validators");
    return *gGlobalValidators;
}

void InitializeValidators() {
    gGlobalValidators = std::make_unique<TValidators>();
    gGlobalValidators->RegisterDefaultValidators();
}

void FinalizeValidators() {
    gGlobalValidators.reset();
}

} // namespace pw::snapin
