#pragma once
// Start-up of the message layer: GMime reads .eml and message/rfc822 mails, libgsf the
// compound files of .msg mails. The program starts it before the data module exists and
// stops it after the main window is gone; docs/mail.md lists the log lines it writes.
// Main thread only.

#include <QString>

#include <functional>

namespace mapi {

enum class Backend { GMime, Gsf };

struct InitResult
{
    bool gmime = false;   // the .eml reader is ready
    bool gsf = false;     // the .msg reader is ready
    QString gmimeError;   // why not, when it is not
    QString gsfError;
    bool ok() const { return gmime && gsf; }
};

using LogWriter = std::function<void(const QString &)>;

// Starts both backends and writes the start-up lines through `log` (may be empty). A
// failure is logged and reported in the result; nothing is thrown. A second call while
// started writes nothing and answers the first result.
InitResult Initialize(const LogWriter &log) noexcept;
// Releases what Initialize took; a second call does nothing.
void Shutdown() noexcept;
// Both readers are ready.
bool IsInitialized();
// What the last Initialize achieved; all false before it and after Shutdown.
InitResult State();
// For the main window's start: throws Exception with the reason when the layer is not
// ready, so the caller can log it and go on.
void EnsureReady();

// Test seam: replaces a backend's start and stop. `start` answers an empty text when the
// backend is up, otherwise why it is not (it may also throw). Empty hooks put the real
// backend back.
struct BackendHooks
{
    std::function<QString()> start;
    std::function<void()> stop;
};
void SetBackendForTests(Backend backend, BackendHooks hooks);

} // namespace mapi
