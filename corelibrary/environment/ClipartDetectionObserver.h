#pragma once
// An observer of the clip-art detection switch. Its lifetime is its registration: constructing
// one registers it with Environment, destroying it unregisters it.

#include <functional>

class ClipartDetectionObserver {
public:
    explicit ClipartDetectionObserver(std::function<void(bool)> callback);
    ~ClipartDetectionObserver();
    ClipartDetectionObserver(const ClipartDetectionObserver&) = delete;
    ClipartDetectionObserver& operator=(const ClipartDetectionObserver&) = delete;

    // Calls the callable; an empty one throws std::bad_function_call.
    void observe(bool enabled);

private:
    std::function<void(bool)> m_callback;
};
