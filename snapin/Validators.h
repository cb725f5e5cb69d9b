// The registry of named field validators: regular expressions that a dialog's fields name
// and that run whenever the dialog is applied. A validator never judges a value: it fails
// only for a name that the registry does not hold or an expression that the engine refuses
// (or cannot finish within its match limit); whether the value matches does not count.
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
    };

    // The validators in registration order.
    const std::vector<TEntry>& Items() const { return FItems; }

    // Replaces the expression of name, or appends it; an empty expression removes the entry.
    void Add(std::string_view name, std::string_view expression);

    // Raises EValidator "No such validator: NAME" for an unknown name and
    // "Validator (NAME) EXPR returned MESSAGE" when the engine raises.
    void Validate(std::string_view value, std::string_view name) const;

    // The validators named in names (comma text) in order; the first failure propagates.
    void ValidateList(std::string_view value, std::string_view names) const;

    // The eighteen built-in validators, in their order.
    void RegisterDefaultValidators();

private:
    const TEntry* Find(std::string_view name) const;

    std::vector<TEntry> FItems;
};

// The registry of the module: made and filled by InitializeValidators, freed by
// FinalizeValidators (the module's initialisation and finalisation).
TValidators& GlobalValidators();
void InitializeValidators();
void FinalizeValidators();

} // namespace pw::snapin
