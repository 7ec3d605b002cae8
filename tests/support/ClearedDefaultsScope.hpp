#pragma once

#include "foundation/UserDefaults.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// Clears keys of the standard user defaults for a test and puts back what they
// held, absent included, however the test ends: the defaults live as long as
// the test program.
class ClearedDefaultsScope {
public:
    explicit ClearedDefaultsScope(const std::vector<std::string>& keys) {
        for (const auto& key : keys) {
            saved_.emplace_back(key, UserDefaults::standard().objectForKey(key));
            UserDefaults::standard().removeObjectForKey(key);
        }
    }
    ~ClearedDefaultsScope() {
        for (const auto& [key, value] : saved_) {
            if (value) {
                UserDefaults::standard().set(*value, key);
            } else {
                UserDefaults::standard().removeObjectForKey(key);
            }
        }
    }
    ClearedDefaultsScope(const ClearedDefaultsScope&) = delete;
    ClearedDefaultsScope& operator=(const ClearedDefaultsScope&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<DefaultsValue>>> saved_;
};

} // namespace velmora::test
