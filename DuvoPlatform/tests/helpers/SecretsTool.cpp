// Drives the secret stores from a process of its own, so each run meets its own session bus:
//   SecretsTool roundtrip   keychain items written, replaced, read and removed
//   SecretsTool open        chooses the store as start-up does and loads the TLS identity
// Prints one line per finding; exits 0 when all went as expected.

#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Secrets/KeychainStore.h"
#include "DuvoPlatform/Secrets/Secrets.h"
#include "DuvoPlatform/Link/TLSIdentity.h"

#include <QCoreApplication>

#include <iostream>
#include <memory>
#include <string>

using namespace duvo;

namespace {

int roundTrip() {
    const KeychainStore store("com.fenwarik.duvo.test");
    const Bytes first = {0, 1, 2, 255, 'a'};
    const Bytes second = {'s', 'e', 'c', 'o', 'n', 'd'};
    try {
        bool good = true;
        const auto expect = [&](bool condition, const char* what) {
            if (!condition) {
                std::cout << "wrong: " << what << std::endl;
                good = false;
            }
        };
        expect(!store.read("account"), "a new account reads as absent");
        store.remove("account");  // removing what is not there succeeds
        store.write(first, "account");
        expect(store.read("account") == first, "the written bytes read back");
        store.write(second, "account");
        expect(store.read("account") == second, "a second write replaces the first");
        expect(!store.read("other"), "another account stays absent");
        store.remove("account");
        expect(!store.read("account"), "a removed account reads as absent");
        std::cout << (good ? "ok" : "failed") << std::endl;
        return good ? 0 : 1;
    } catch (const std::exception& error) {
        std::cout << "error: " << error.what() << std::endl;
        return 1;
    }
}

int open() {
    auto keychain = std::make_shared<KeychainStore>("com.fenwarik.duvo");
    auto files = std::make_shared<FileStore>();
    const auto store = Secrets::open(keychain, files);
    std::cout << "store " << (store == keychain ? "keychain" : "files") << std::endl;
    try {
        const auto identity = TLSIdentity::load(*store);
        std::cout << "identity " << identity.fingerprint << (identity.isNew ? " created" : " loaded") << std::endl;
    } catch (const std::exception& error) {
        std::cout << "identity failed: " << error.what() << std::endl;
        EventLog::flush();
        return 4;
    }
    EventLog::flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "roundtrip") return roundTrip();
    if (command == "open") return open();
    return 2;
}
