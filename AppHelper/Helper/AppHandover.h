#pragma once

#include <QDBusConnection>

#include <functional>
#include <string>

// How a copy's requests reach the main application.
namespace duvo::AppHandover {

// Hands a "duvo-app" URL to the main application: straight over the session bus when it runs
// ("Open" of the freedesktop application interface on its name), else, or when that call
// fails, to the desktop's handler of the "duvo-app" scheme, which starts it with the URL.
// Returns at once; `log` hears of a URL that reached no one.
void open(QDBusConnection bus, const std::string& url, std::function<void(const std::string&)> log);

// The handler of the scheme alone (through GIO's default application for the URI scheme, with
// the URL as one argument, no shell). False when there is none or it did not start.
bool openWithHandler(const std::string& url, std::string& error);

// Tells the main application that the person quit the copy ("quit" with host and app), waiting
// at most a second for it to be delivered. False when no one took it.
bool quit(QDBusConnection bus, const std::string& host, const std::string& app);

}  // namespace duvo::AppHandover
