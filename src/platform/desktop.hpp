// The program as a desktop application: its page in a browser window of its
// own, message boxes, the console, the tray icon. Where the system has no such
// thing the operation does the nearest thing that exists, as each comment says.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"

namespace tallywick::platform {

// One way to open the page: a program and its arguments.
struct Launch {
  std::string name;  // the program's path
  std::vector<std::string> args;

  friend bool operator==(const Launch&, const Launch&) = default;
};

// Makes the console that started the program its standard output and error
// when they are not usable. Nothing to do where a program always has them.
void useConsole();

// Shows text to the user and returns when it has been seen: a message box
// titled "Tallywick7" on Windows; standard error elsewhere.
void tell(std::string_view text);
// Whether tell shows its text somewhere other than standard error, where the
// program's log and its "stopped:" line already go.
bool tellsApart();

// The arguments that open url as an app window of a Chromium-based browser,
// with its own profile in the folder "window" of the data folder.
std::vector<std::string> windowArgs(std::string_view url, const std::string& data);

// The ways to open url, best first: app windows of the browsers found, then
// the system's way of opening an address. searchPath is the PATH value
// where browsers are looked up by name.
std::vector<Launch> launches(std::string_view url, const std::string& data, const std::string& searchPath);
// The same with the process's own PATH.
std::vector<Launch> launches(std::string_view url, const std::string& data);

// Starts the first launch whose program exists and starts, detached and
// waited for in the background, and returns at once. A program that is not
// an executable file is skipped. Error: that of the last attempt, or
// "no browser found" when there was none.
base::Error openWindow(const std::vector<Launch>& ways);

// Opens the page on port in a window, or tells the user its address.
void showWindow(int port, const std::string& data);

// The tray icon with its Open and Stop Tallywick items, for the rest of the
// process; open and stop may be called from any thread. Where there is no
// tray the log says so, once.
void showTray(const base::Logger& log, std::function<void()> open, std::function<void()> stop);
// Removes the tray icon before the process ends; harmless where there is none
// and when called again.
void endTray();

}  // namespace tallywick::platform
