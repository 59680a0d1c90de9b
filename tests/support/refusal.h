// Checks of a refusal: the kind of error and what it says. refusalOf<E>(call)
// runs `call` and gives the message of the E it threw; a call that throws
// nothing or something else gives a text saying so, which then fails the
// check of the message at the caller's line:
//
//     EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseDepth("12", "--depth"); }), "--depth"));
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

namespace testsupport {

template <class E, class Call> std::string refusalOf(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const E& e) {
        if constexpr (requires { e.what(); }) {
            return e.what();
        } else {
            return std::to_string(e);  // a code thrown as a number
        }
    } catch (const std::exception& e) {
        return std::string("(not the error expected but ") + typeid(e).name() + ": " + e.what() + ")";
    } catch (...) {
        return "(not the error expected but something else)";
    }
    return "(nothing refused)";
}

// `text` holds `part`; the failure shows both.
inline ::testing::AssertionResult mentions(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not mention \"" << part << "\"";
}

}  // namespace testsupport
