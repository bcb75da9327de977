#pragma once
// A scoped handle of the outside RAW SDK library, opened from the programs' folder through the
// platform's RAW entry points and closed with the handle. Nothing in this system constructs one:
// the worker and the server leave Environment::rawLibHandle null and camera RAW files are decoded
// by the platform's own image decoders.

// A callback and its user data, handed through to the library's initialisation.
struct LMVCallbackWithData {
    void (*callback)(void* userData) = nullptr;
    void* userData = nullptr;
};

class AutoVarivoHandle {
public:
    explicit AutoVarivoHandle(LMVCallbackWithData callback = {});
    ~AutoVarivoHandle();
    AutoVarivoHandle(const AutoVarivoHandle&) = delete;
    AutoVarivoHandle& operator=(const AutoVarivoHandle&) = delete;

    // The library handle, or null when the library did not load.
    void* handle() const { return m_handle; }

private:
    void* m_handle = nullptr;
};
