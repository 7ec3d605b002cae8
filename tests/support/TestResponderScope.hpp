#pragma once

#include <utility>

namespace velmora::test {

// Answers `Dialog`'s runs (NSAlert, NSSavePanel) in a person's place while it
// lives, however the test ends: a responder left behind would answer a later
// test's dialogs. The responder may be changed meanwhile through `Dialog`.
template <class Dialog> class TestResponderScope {
public:
    explicit TestResponderScope(typename Dialog::Responder responder) {
        Dialog::setTestResponder(std::move(responder));
    }
    ~TestResponderScope() { Dialog::setTestResponder(nullptr); }
    TestResponderScope(const TestResponderScope&) = delete;
    TestResponderScope& operator=(const TestResponderScope&) = delete;
};

} // namespace velmora::test
