// The registry of named field validators: regular expressions that a dialog's fields name
// and that run whenever the dialog is applied. A validator that says what it takes (the field
// validators of the gateway's dialogs) refuses a value it does not match, with a message that
// says what the field takes. The eighteen built-in ones say nothing: they fail only for a
// name that the registry does not hold or an expression that the engine refuses (or cannot
// finish within its match limit); whether the value matches does not count.
#pragma once

#include "platform/base/Exception.h"
#include "platform/console/vcl/Classes.h"

#include <string>
#include <string_view>
#include <vector>

namespace pw::snapin {

class EValidator : public pw::Exception {
public:
    using pw::Exception::Exception;
};

class TValidators : public vcl::TObject {
public:
    // One validator; names are compared without case.
    struct TEntry {
        std::string Name;
        std::string Expression;
        // What a value that matches is ("a numeric address and a port ..."); empty: any
        // value passes.
        std::string Takes;
    };

    // The validators in registration order.
    const std::vector<TEntry>& Items() const { return FItems; }

    // Replaces the expression (and what it takes) of name, or appends it; an empty
    // expression removes the entry.
    void Add(std::string_view name, std::string_view expression, std::string_view takes = {});

    // Raises EValidator "No such validator: NAME" for an unknown name,
    // "Validator (NAME) EXPR returned MESSAGE" when the engine raises, and, when judge,
    // "\"VALUE\" is not TAKES." for a value that a validator which says what it takes does
    // not match.
    void Validate(std::string_view value, std::string_view name, bool judge = true) const;

    // The validators named in names (comma text) in order; the first failure propagates.
    void ValidateList(std::string_view value, std::string_view names, bool judge = true) const;

    // The eighteen built-in validators, in their order.
    void RegisterDefaultValidators();
    // The validators of the gateway's dialogs, which refuse what the service cannot use:
    // "listen-address" (a numeric address and a port the service binds), "host-port" (a host
    // name or address and a port the service connects to) and "host-name" (a domain or an
    // address literal); an empty listening address or host name is the service's default.
    void RegisterFieldValidators();

private:
    const TEntry* Find(std::string_view name) const;

    std::vector<TEntry> FItems;
};

// The registry of the module: made and filled (the built-in validators, then the field
// validators) by InitializeValidators, freed by
// FinalizeValidators (the module's initialisation and finalisation).
TValidators& GlobalValidators();
void InitializeValidators();
void FinalizeValidators();

} // namespace pw::snapin
