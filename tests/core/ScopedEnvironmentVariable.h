#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KorvaneTest {

// Sets one environment variable for a scope, or removes it when value is empty, and puts back
// what it was (or its absence) on every way out, so a test that stops at a failed ASSERT leaves
// no path to a removed folder behind.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedEnvironmentVariable() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Variables a fixture sets one after another. They are put back in the reverse order, so a
// variable set twice ends as it began.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { Restore(); }

    void Set(const std::string& name, const std::optional<std::string>& value) {
        variables_.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value));
    }
    // Puts every variable back now (a fixture's TearDown) rather than at the end of the scope.
    void Restore() {
        while (!variables_.empty())
            variables_.pop_back();
    }

private:
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables_;
};

} // namespace KorvaneTest
