// The bridge as a Windows service: registration with the service control manager, and the run
// under its control.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/runner.h"
#include "app/service_command_line.h"
#include "app/service_control.h"
#include "base/mutex.h"
#include "packagestore/location.h"

namespace bridge::app {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
    text.pop_back();
  }
  return narrow(text) + " (error " + std::to_string(code) + ")";
}

// Closes a service manager handle on every path out.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

constexpr const char* kAdminOnly =
    "Installing or removing the tethrin-bridge service needs an administrator: open a command "
    "prompt with \"Run as administrator\" and run the same command there.";

const std::wstring& serviceName() {
  static const std::wstring name = wide(kServiceName);
  return name;
}

// Restarts after a failure: 5 s, then 30 s, then every 2 minutes; the count starts over after a
// day without failures. A stop that reports an error (start-up failed) counts as a failure too.
// Returns what failed, empty when both settings took.
std::string setRecovery(SC_HANDLE service) {
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5'000}, {SC_ACTION_RESTART, 30'000},
                         {SC_ACTION_RESTART, 120'000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = static_cast<DWORD>(std::size(actions));
  failure.lpsaActions = actions;
  SERVICE_FAILURE_ACTIONS_FLAG on_error{TRUE};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return "the restart actions: " + systemMessage(::GetLastError());
  }
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error)) {
    return "the restart after a failed start-up: " + systemMessage(::GetLastError());
  }
  return {};
}

void setDescription(SC_HANDLE service) {
  std::wstring text = L"Local bridge between client applications and the tethrin USB radio adapter.";
  SERVICE_DESCRIPTIONW description{text.data()};
  ::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
}

std::wstring exePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Waits (bounded) until the service reports `state`; false on timeout or a failed query.
bool awaitState(SC_HANDLE service, DWORD state, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  SERVICE_STATUS status{};
  while (::QueryServiceStatus(service, &status)) {
    if (status.dwCurrentState == state) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

int install(const config::Configuration& config, std::ostream& out, std::ostream& err) {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    const DWORD code = ::GetLastError();
    err << (code == ERROR_ACCESS_DENIED ? std::string(kAdminOnly) : systemMessage(code)) << "\n";
    return 1;
  }
  const std::string command_line = WindowsCommandLine(
      narrow(exePath()), ServiceArguments(config, std::filesystem::current_path()));
  const std::wstring wide_line = wide(command_line);
  SC_HANDLE raw = ::CreateServiceW(manager.get(), serviceName().c_str(), serviceName().c_str(),
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, wide_line.c_str(),
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  const bool updated = raw == nullptr && ::GetLastError() == ERROR_SERVICE_EXISTS;
  if (updated) {
    // Installing again takes the new options: a running service keeps the old ones until it
    // restarts.
    raw = ::OpenServiceW(manager.get(), serviceName().c_str(), SERVICE_ALL_ACCESS);
    if (raw != nullptr &&
        !::ChangeServiceConfigW(raw, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                SERVICE_ERROR_NORMAL, wide_line.c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr)) {
      const DWORD code = ::GetLastError();
      ::CloseServiceHandle(raw);
      raw = nullptr;
      ::SetLastError(code);
    }
  }
  ScHandle service(raw);
  if (!service) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
      // Windows removes it once its last handle closes (an open Services window holds one).
      err << "The service " << kServiceName << " is still being removed: close the Services "
             "window if it is open and run this again.\n";
      return 1;
    }
    err << (code == ERROR_ACCESS_DENIED ? std::string(kAdminOnly) : systemMessage(code)) << "\n";
    return 1;
  }
  setDescription(service.get());
  if (const std::string failed = setRecovery(service.get()); !failed.empty()) {
    err << "warning: the service manager did not take " << failed << "\n";
  }
  out << (updated ? "Updated" : "Installed") << " the service " << kServiceName
      << " (starts automatically): " << command_line << "\n";
  if (!::StartServiceW(service.get(), 0, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_ALREADY_RUNNING) {
      out << "It is running already; it takes the new options at its next start.\n";
      return 0;
    }
    err << "The service did not start: " << systemMessage(code) << "\n";
    return 1;
  }
  out << "Started it.\n";
  return 0;
}

int uninstall(std::ostream& out, std::ostream& err) {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    err << systemMessage(::GetLastError()) << "\n";
    return 1;
  }
  ScHandle service(::OpenServiceW(manager.get(), serviceName().c_str(),
                                  DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      err << "The service " << kServiceName << " is not installed.\n";
    } else {
      err << (code == ERROR_ACCESS_DENIED ? std::string(kAdminOnly) : systemMessage(code)) << "\n";
    }
    return 1;
  }
  SERVICE_STATUS status{};
  // A service still starting accepts no stop yet, and removing it then would leave it running
  // unmanaged: let its start finish first.
  if (::QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_START_PENDING) {
    awaitState(service.get(), SERVICE_RUNNING, std::chrono::seconds(60));
  }
  if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    // The clean stop disconnects the peripherals, each bounded by the adapter timeout.
    if (!awaitState(service.get(), SERVICE_STOPPED, std::chrono::seconds(60))) {
      err << "warning: the service did not report its stop within a minute\n";
    } else {
      out << "Stopped the service " << kServiceName << ".\n";
    }
  }
  if (!::DeleteService(service.get())) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
      out << "The service " << kServiceName << " is already being removed.\n";
      return 0;
    }
    err << (code == ERROR_ACCESS_DENIED ? std::string(kAdminOnly) : systemMessage(code)) << "\n";
    return 1;
  }
  out << "Removed the service " << kServiceName << ".\n";
  return 0;
}

// What the service's threads share: the status the manager is told, and the run it controls.
struct Hosted {
  explicit Hosted(config::Configuration c) : config(std::move(c)) {}

  config::Configuration config;
  Runner runner;
  base::Mutex mu;
  SERVICE_STATUS_HANDLE handle GUARDED_BY(mu) = nullptr;
  SERVICE_STATUS status GUARDED_BY(mu){};

  void report(DWORD state, DWORD wait_hint_ms = 0, DWORD exit_code = NO_ERROR) {
    base::MutexLock lock(mu);
    if (handle == nullptr) return;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
    status.dwWaitHint = wait_hint_ms;
    status.dwCheckPoint =
        state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? status.dwCheckPoint + 1 : 0;
    ::SetServiceStatus(handle, &status);
  }
};

// A service that dies unseen is restarted by the manager; the log then shows only the new start.
// These say why it died, in the log a user sends us: the last words are appended straight to the
// file (the log's writer thread may be the one that failed), with the fault's offset in the .exe
// so it can be looked up in a build's map.
const wchar_t* crash_log = nullptr;  // set once before the dispatcher starts, never changed

void lastWords(const char* text) {
  if (crash_log == nullptr) return;
  HANDLE file = ::CreateFileW(crash_log, FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  ::CloseHandle(file);
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
  char text[200];
  const auto address = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
  std::snprintf(text, sizeof text,
                "[SERVICE] crashed: exception 0x%08lX at .exe+0x%llX (thread %lu)\n",
                info->ExceptionRecord->ExceptionCode,
                static_cast<unsigned long long>(address - base), ::GetCurrentThreadId());
  lastWords(text);
  return EXCEPTION_CONTINUE_SEARCH;
}

[[noreturn]] void onTerminate() {
  std::string text = "[SERVICE] ended by an unhandled exception";
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      text += std::string(": ") + e.what();
    } catch (...) {
    }
  }
  text += " (thread " + std::to_string(::GetCurrentThreadId()) + ")\n";
  lastWords(text.c_str());
  std::abort();
}

// A service is stopped by the service manager, never by console events: neither a console it may
// have inherited closing nor a user logging off (Windows sends logoff and shutdown events to
// services too) may end it.
BOOL WINAPI ignoreConsoleEvent(DWORD) { return TRUE; }

// ServiceMain receives no context of its own, so the one run this process hosts is reached
// through this pointer, set once before the dispatcher starts and never changed.
Hosted* hosted_run = nullptr;

DWORD WINAPI onControl(DWORD control, DWORD, void*, void* context) {
  auto* hosted = static_cast<Hosted*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      // Each peripheral's disconnect is bounded by the adapter timeout; the tethrin keeps few.
      const auto hint = static_cast<DWORD>(std::min<std::int64_t>(
          4 * hosted->config.CommandTimeoutMs + 5'000, 600'000));
      hosted->report(SERVICE_STOP_PENDING, hint);
      hosted->runner.RequestStop();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's main thread, started by the dispatcher: it becomes the bridge's I/O thread.
void WINAPI serviceMain(DWORD, wchar_t**) {
  Hosted& hosted = *hosted_run;
  SERVICE_STATUS_HANDLE handle =
      ::RegisterServiceCtrlHandlerExW(serviceName().c_str(), onControl, &hosted);
  if (handle == nullptr) return;
  {
    base::MutexLock lock(hosted.mu);
    hosted.handle = handle;
  }
  hosted.report(SERVICE_START_PENDING, 30'000);
  // A service has no console: what would go to standard output and error goes to the log file.
  std::ostringstream discarded;
  const int status = hosted.runner.Run(hosted.config, discarded, discarded, /*hosted=*/true,
                                       [&hosted](std::uint16_t) { hosted.report(SERVICE_RUNNING); });
  hosted.report(SERVICE_STOPPED, 0, static_cast<DWORD>(status));
}

int run(const config::Configuration& config, std::ostream& err) {
  Hosted hosted(config);
  if (hosted.config.LogFile.empty()) {
    hosted.config.LogFile = DefaultServiceLogFile(packagestore::ExecutableDir()).string();
  }
  hosted_run = &hosted;
  const std::wstring log_path = std::filesystem::path(hosted.config.LogFile).wstring();
  crash_log = log_path.c_str();
  ::SetUnhandledExceptionFilter(onCrash);
  std::set_terminate(onTerminate);
  ::FreeConsole();
  ::SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE);
  std::wstring name = serviceName();
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      err << "-service run is how the service manager starts the bridge; from a console, run it "
             "without -service (or install the service with -service install)\n";
      return 2;
    }
    err << systemMessage(code) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int ServiceCommand(const config::Configuration& config, std::ostream& out, std::ostream& err) {
  if (config.ServiceAction == "install") return install(config, out, err);
  if (config.ServiceAction == "uninstall") return uninstall(out, err);
  return run(config, err);
}

}  // namespace bridge::app
