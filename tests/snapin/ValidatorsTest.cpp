/*
 * Tests a registry of named regular-expression validators: a list of names is parsed from a
 * string, each name is found without regard to case, and its expression is run on the value; the
 * first failure throws EValidator. The fixture registers the built-in validators in SetUp. The
 * built-ins accept any value but must compile and keep their expressions, while the field
 * validators from RegisterFieldValidators refuse bad values with a message that says what the
 * field takes. The last test covers the global registry, which InitializeValidators fills and
 * FinalizeValidators frees.
 */
#include "snapin/Validators.h"

#include "platform/console/regexpr/RegExpr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::snapin {
namespace {

class ValidatorsTest : public ::testing::Test {
protected:
    // Every test starts from the built-in set alone, so indexes 0 to 17 hold it in the order of
    // kNames.
    void SetUp() override { FValidators.RegisterDefaultValidators(); }

    // The message of the EValidator that running names on value raises; "" when none.
    std::string Failure(std::string_view value, std::string_view names) {
        // The throw becomes its message so a table row can compare one string. An exception of
        // another type passes through and fails the test.
        try {
            FValidators.ValidateList(value, names);
        } catch (const EValidator& e) {
            return e.what();
        }
        return {};
    }

    TValidators FValidators;
};

TEST_F(ValidatorsTest, EveryBuiltInCompilesAndPassesWhateverTheValue) {
    // These are the 18 built-ins in registration order. Order is checked as well as the count,
    // because other tests address validators by index.
    const std::vector<std::string> kNames = {"notblank",
                                             "username",
                                             "mailbox",
                                             "email-localpart",
                                             "email",
                                             "domain",
                                             "domain-helo",
                                             "integer",
                                             "float",
                                             "hex",
                                             "cent",
                                             "ip-address",
                                             "ip-cidr",
                                             "ip-wildcard",
                                             "ip-port",
                                             "domain-wildcard",
                                             "smtp-statuscode",
                                             "smtp-enhstatuscode"};
    ASSERT_EQ(FValidators.Items().size(), kNames.size());
    // Each built-in is run on a matching value and on values that do not match. None of them may
    // raise EValidator, which also proves that each expression compiles.
    for (size_t i = 0; i < kNames.size(); ++i) {
        SCOPED_TRACE(kNames[i]);
        EXPECT_EQ(FValidators.Items()[i].Name, kNames[i]);
        // A value that matches and one that does not: neither fails.
        for (std::string value : {"1.2.3.4", "", "no such thing", "a@b.example:25/8 *"})
            EXPECT_EQ(Failure(value, kNames[i]), "") << "value \"" << value << "\"";
    }
}

TEST_F(ValidatorsTest, ExpressionsKeepTheirMeaning) {
    // Validators pass either way; the engine still has to read each expression as written:
    // a value of the field's kind matches, another does not.
    struct {
        const char* name;
        const char* matches;
        const char* fails;
    } kRows[] = {
        {"notblank", "x", ""},
        {"username", "anna.b-c_1", "anna b"},
        {"mailbox", "info", "in/fo"},
        {"email-localpart", "a!#$%&'*+-/=?^_`{|}~.b", "a@b"},
        {"email", "anna@mail.example.com", "anna@localhost"},
        {"domain", "mail.example.com", "localhost"},
        {"domain-helo", "host.example.org", "host_1.example.org"},
        {"integer", "12345", "12a"},
        {"float", "1.5e3", "1.5e3e"},
        {"hex", "DEADbeef09", "0x1F"},
        {"cent", "100", "1000"},
        {"ip-address", "192.168.0.1", "192.168.0"},
        {"ip-cidr", "10.0.0.0/8", "10.0.0.0/"},
        {"ip-wildcard", "10.*.0.*", "10.**.0.1"},
        {"ip-port", "0.0.0.0:25", "mail.example:25"},
        {"domain-wildcard", "*.example.com", "a b"},
        {"smtp-statuscode", "550", "650"},
        {"smtp-enhstatuscode", "5.7.1", "5.7"},
    };
    ASSERT_EQ(std::size(kRows), FValidators.Items().size());
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(kRows[i].name);
        ASSERT_EQ(FValidators.Items()[i].Name, kRows[i].name);
        vcl::TRegExpr expression;
        // Anchoring makes the whole value match. Without "^" and "$", "integer" would find "12"
        // inside "12a" and the failing row would pass.
        expression.SetExpression("^" + FValidators.Items()[i].Expression + "$");
        EXPECT_TRUE(expression.Exec(kRows[i].matches)) << kRows[i].matches;
        EXPECT_FALSE(expression.Exec(kRows[i].fails)) << kRows[i].fails;
    }
}

TEST_F(ValidatorsTest, ExpressionsKeepTheirStoredText) {
    // At least 15 items must exist before indexes up to 14 are read, so a short registry stops the
    // test instead of reading out of range.
    ASSERT_GE(FValidators.Items().size(), 15u);
    EXPECT_EQ(FValidators.Items()[1].Expression, "[A-Za-z0-9_\\.\\-]+");
    EXPECT_EQ(FValidators.Items()[14].Expression,
              "(1|2)?[0-9]{1,2}\\.(1|2)?[0-9]{1,2}\\.(1|2)?[0-9]{1,2}\\.(1|2)?[0-9]{1,2}\\:[1-9]"
              "[0-9]{0,4}");
    // "email" is the local part, "\@" and the domain.
    EXPECT_EQ(FValidators.Items()[4].Expression,
              FValidators.Items()[3].Expression + "\\@" + FValidators.Items()[5].Expression);
}

// Names in a list are separated by commas or blanks, quotes are stripped, case is ignored, and an
// empty list passes. A trailing comma adds an empty name, and a quoted name keeps its blank.
TEST_F(ValidatorsTest, ListsAndNames) {
    struct {
        const char* label;
        const char* value;
        const char* names;
        const char* want; // the message, "" for a pass
    } kCases[] = {
        {"host name against domain", "localhost", "domain", ""},
        {"dotted address and port", "1.2.3.4:25", "ip-port", ""},
        {"host name and port", "mail.example:25", "ip-port", ""},
        {"empty value, notblank", "", "notblank", ""},
        {"comma and blank", "0.0.0.0:25", "ip-port, domain", ""},
        {"blank only", "x", "ip-port domain", ""},
        {"quoted name", "x", "\"ip-port\"", ""},
        {"capitals", "x", "IP-PORT", ""},
        {"no names", "x", "", ""},
        {"unknown after a known one", "x", "ip-port,nosuch", "No such validator: nosuch"},
        {"final comma adds an empty name", "x", "ip-port,", "No such validator: "},
        {"quoted name with a blank", "x", "\"ip port\"", "No such validator: ip port"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Failure(c.value, c.names), c.want);
    }
}

TEST_F(ValidatorsTest, ListRunsInOrderAndStopsAtTheFirstFailure) {
    // "(" does not compile, which gives a validator that always fails when run.
    FValidators.Add("broken", "(");
    std::string message = Failure("x", "nosuch, broken");
    EXPECT_EQ(message, "No such validator: nosuch");
    // "domain" passes, then "broken" throws before "nosuch" is looked up, so the message comes
    // from the compile failure and not from the unknown name.
    message = Failure("x", "domain broken nosuch");
    // rfind with position 0 tests only for a prefix, because the engine's text follows it.
    EXPECT_EQ(message.rfind("Validator (broken) ( returned ", 0), 0u) << message;
}

TEST_F(ValidatorsTest, ExpressionTheEngineRefuses) {
    FValidators.Add("x", "(");
    std::string message = Failure("anything", "x");
    // The message has the form "Validator (name) expression returned ", followed by the engine's
    // own refusal.
    const std::string kStart = "Validator (x) ( returned ";
    ASSERT_EQ(message.rfind(kStart, 0), 0u) << message;
    EXPECT_GT(message.size(), kStart.size()) << "the engine's own message follows";
}

TEST_F(ValidatorsTest, AddReplacesAppendsAndRemoves) {
    size_t count = FValidators.Items().size();
    // Adding an existing name in other capitals replaces its entry in place. The count stays the
    // same, index 5 keeps the stored name "domain", and the new expression "(" now fails.
    FValidators.Add("DOMAIN", "(");
    EXPECT_EQ(FValidators.Items().size(), count);
    EXPECT_EQ(FValidators.Items()[5].Name, "domain");
    EXPECT_EQ(FValidators.Items()[5].Expression, "(");
    EXPECT_NE(Failure("x", "domain"), "");

    FValidators.Add("extra", "[a-z]+");
    ASSERT_EQ(FValidators.Items().size(), count + 1);
    EXPECT_EQ(FValidators.Items().back().Name, "extra");

    // An empty expression removes the entry found without regard to case, after which "domain" is
    // unknown. Removing a name that was never added changes nothing.
    FValidators.Add("Domain", "");
    EXPECT_EQ(FValidators.Items().size(), count);
    EXPECT_EQ(Failure("x", "domain"), "No such validator: domain");
    FValidators.Add("never-there", "");
    EXPECT_EQ(FValidators.Items().size(), count);

    // Names are kept apart from their expressions: a name holding "=" is found again.
    FValidators.Add("a=b", "[0-9]+");
    // "x" does not match "[0-9]+" yet passes, like the built-ins. The empty message shows that
    // "A=B" was found, since an unknown name would throw "No such validator".
    EXPECT_EQ(Failure("x", "A=B"), "");
    EXPECT_EQ(FValidators.Items().back().Expression, "[0-9]+");
}

TEST_F(ValidatorsTest, LongValueEndsWithinTheMatchLimit) {
    // Backtracking over "float" grows fast with the length of a value that does not match;
    // the match limit ends it: the validator passes or reports the engine's refusal.
    std::string value(100000, '1');
    // 100000 digits and a trailing 'x' make a long value that "float" cannot match, which forces
    // the most backtracking.
    value += 'x';
    std::string message = Failure(value, "float");
    // Either outcome is accepted; the test requires only that the call returns, and that any
    // failure is reported as this validator's.
    EXPECT_TRUE(message.empty() || message.rfind("Validator (float) ", 0) == 0) << message;
    EXPECT_EQ(Failure(std::string(100000, '7'), "float"), "");
}

// The validators of the gateway's dialogs refuse what the service cannot use, and say what
// the field takes.
TEST_F(ValidatorsTest, FieldValidatorsRefuseWhatTheServiceCannotUse) {
    // Adds the three field validators after the 18 built-ins.
    FValidators.RegisterFieldValidators();
    const std::string kListen = "a numeric address and a port from 1 to 65535, such as 0.0.0.0:25.";
    const std::string kForward =
        "a host name or address and a port from 1 to 65535, such as mail.example.org:25.";
    const std::string kHost =
        "a domain name or an address literal, such as mail.example.org or [192.0.2.1].";
    struct {
        const char* name;
        const char* value;
        bool passes;
    } kCases[] = {
        {"listen-address", "0.0.0.0:25", true},
        {"listen-address", "127.0.0.1:65535", true},
        {"listen-address", "255.255.255.255:1", true},
        {"listen-address", "", true},
        {"listen-address", "127.0.0.1:99999", false},
        {"listen-address", "127.0.0.1:65536", false},
        {"listen-address", "127.0.0.1:0", false},
        {"listen-address", "127.0.0.1:025", false},
        {"listen-address", "abc", false},
        {"listen-address", "999.1.1.1:25", false},
        {"listen-address", "256.1.1.1:25", false},
        {"listen-address", "127.0.0.1", false},
        {"listen-address", "mail.example.org:25", false},
        {"listen-address", " 127.0.0.1:25", false},
        {"listen-address", "127.0.0.1:25\n", false},
        {"host-port", "mail.example.org:25", true},
        {"host-port", "localhost:2526", true},
        {"host-port", "10.0.0.9:110", true},
        {"host-port", "mx-1.example:587", true},
        {"host-port", "", false},
        {"host-port", "mail.example.org", false},
        {"host-port", "mail.example.org:99999", false},
        {"host-port", "999.1.1.1:25", false},
        {"host-port", "bad host!:25", false},
        {"host-port", "-mail.example:25", false},
        {"host-port", "mail..example:25", false},
        {"host-name", "localhost", true},
        {"host-name", "mx.example.org", true},
        {"host-name", "192.0.2.1", true},
        {"host-name", "[192.0.2.1]", true},
        {"host-name", "[IPv6:2001:db8::1]", true},
        {"host-name", "", true},
        {"host-name", "bad host!", false},
        {"host-name", "under_score.example", false},
        {"host-name", "999.1.1.1", false},
        {"host-name", "mx.example.org.", false},
        {"host-name", "[mx.example.org]", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.value + "\"");
        // Each field has its own description, which ends the refusal message.
        const std::string takes = std::string(c.name) == "listen-address" ? kListen
                                  : std::string(c.name) == "host-port"    ? kForward
                                                                          : kHost;
        EXPECT_EQ(Failure(c.value, c.name),
                  c.passes ? "" : "\"" + std::string(c.value) + "\" is not " + takes);
    }
    // Not judging (a value the dialog did not change), they only run.
    EXPECT_NO_THROW(FValidators.ValidateList("bad host!", "host-name, listen-address", false));
    // Without judging, a value is not refused, but an unknown name still throws, so a name list is
    // always checked.
    EXPECT_THROW(FValidators.ValidateList("x", "host-name, nosuch", false), EValidator);
    // The built-in ones still pass whatever the value.
    EXPECT_EQ(Failure("bad host!", "domain"), "");
    // The value that listen-address refuses for its port passes "ip-port", because the built-ins
    // never judge.
    EXPECT_EQ(Failure("127.0.0.1:99999", "ip-port"), "");
}

TEST(ValidatorsGlobalTest, InitialisationFillsAndFinalisationFrees) {
    // Fills the process-wide registry, which the test reads through GlobalValidators().
    InitializeValidators();
    // 21 is the 18 built-ins followed by the 3 field validators, so index 17 is the last built-in
    // and index 18 the first field validator.
    ASSERT_EQ(GlobalValidators().Items().size(), 21u) << "the built-in ones, then the fields'";
    EXPECT_EQ(GlobalValidators().Items()[17].Name, "smtp-enhstatuscode");
    EXPECT_EQ(GlobalValidators().Items()[18].Name, "listen-address");
    // Validate takes a single name. The built-in "domain" passes, while the field validator
    // "host-name" refuses "bad host!".
    EXPECT_NO_THROW(GlobalValidators().Validate("localhost", "domain"));
    EXPECT_THROW(GlobalValidators().Validate("bad host!", "host-name"), EValidator);
    // Frees the global registry, so it must be filled again before any later use.
    FinalizeValidators();
}

} // namespace
} // namespace pw::snapin
