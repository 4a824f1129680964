/*
 * Picks the store that holds the run's secrets. Secrets::open probes the keychain on a detached
 * thread, waits on a shared box for the answer, and returns either the keychain or the files. Both
 * ways of falling back, no answer in time and a failed probe, log the reason first and then where
 * the files are. When the keychain is chosen, carryOver runs before open returns, so a caller's
 * first read comes after the move.
 */
#include "DuvoPlatform/Secrets/Secrets.h"

#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Support/detail/OnceBox.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <variant>

namespace duvo {

namespace {

struct ProbeFailed {
    std::string description;
};
using ProbeResult = std::variant<std::monostate, ProbeFailed>;  // monostate: the keychain works

ProbeResult probe(const SecretStore& keychain) {
    // A new random value for each probe, so one left under the account by an earlier run cannot
    // pass for this write.
    const std::string text = Uuid::random().text();
    const Bytes value(text.begin(), text.end());
    try {
        keychain.write(value, Secrets::probeAccount);
        const auto back = keychain.read(Secrets::probeAccount);
        if (!back || *back != value) {
            // Thrown inside the try, so a missing or different value becomes a ProbeFailed just
            // like an error from the store.
            throw SecretError::keychain(SecretError::dataNotAvailable, "the value read back is not the one written");
        }
        return std::monostate{};
    } catch (const std::exception& error) {
        // The probe runs on its own thread, where an exception that got out would end the program.
        return ProbeFailed{error.what()};
    }
}

// Brings what a run without the keychain kept in files into the keychain, so it is not lost.
void carryOver(const SecretStore& keychain, const SecretStore& files) {
    for (const auto account : {Secrets::identityAccount, Secrets::trustedViewersAccount, Secrets::trustedHostsAccount}) {
        // One try per account: a failure with one is logged and the next is still handled.
        try {
            const auto kept = files.read(account);
            if (!kept) continue;
            // Must come before the write, which would replace the keychain's value.
            if (keychain.read(account)) {
                EventLog::write("secrets", "the keychain and the files both hold " + std::string(account) +
                                               "; the keychain's is used and the file is left as it is");
                continue;
            }
            keychain.write(*kept, account);
            // Compares two optionals, so a value that cannot be found again counts as a failure
            // too. The file goes only after the keychain has given back the same bytes.
            if (keychain.read(account) != kept) {
                EventLog::write("secrets", "moving " + std::string(account) + " into the keychain failed; the file stays");
                continue;
            }
            files.remove(account);
            EventLog::write("secrets", "moved " + std::string(account) + " from the files into the keychain");
        } catch (const std::exception& error) {
            EventLog::write("secrets", "moving " + std::string(account) + " into the keychain failed: " + error.what());
        }
    }
}

std::string secondsText(std::chrono::milliseconds limit) {
    char text[32];
    // 10000 ms gives "10 s", 1500 ms gives "1.5 s".
    if (limit.count() % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(limit.count() / 1000));
    } else {
        std::snprintf(text, sizeof text, "%.1f s", limit.count() / 1000.0);
    }
    return text;
}

}  // namespace

std::shared_ptr<SecretStore> Secrets::open(std::shared_ptr<SecretStore> keychain, std::shared_ptr<SecretStore> files,
                                           std::chrono::milliseconds limit) {
    // Shared with the thread, which also holds the keychain, so both outlive this call when the
    // probe is late.
    auto box = std::make_shared<OnceBox<ProbeResult>>();
    // A probe that outlives the limit runs to its end on its own; its late answer is dropped.
    std::thread([box, keychain] { box->resume(probe(*keychain)); }).detach();
    const auto result = box->wait(limit);
    box->resume(ProbeFailed{});  // closes the box, so a late answer changes nothing

    // Null for any other kind of store; the log line then names no folder.
    const auto* filesAt = dynamic_cast<const FileStore*>(files.get());
    const auto keptInFiles = [&] {
        if (filesAt && !filesAt->directory()) {
            EventLog::write("secrets", "no secret can be kept: the keychain is not used and HOME is not an absolute path");
            return;
        }
        const std::string where = filesAt ? " in " + filesAt->directory()->string() : "";
        EventLog::write("secrets", "secrets are kept in files" + where + ", not in the keychain");
    };
    if (!result) {
        EventLog::write("secrets", "files (the keychain did not answer within " + secondsText(limit) + ")");
        keptInFiles();
        return files;
    }
    if (const auto* failed = std::get_if<ProbeFailed>(&*result)) {
        EventLog::write("secrets", "files (the keychain failed: " + failed->description + ")");
        keptInFiles();
        return files;
    }
    EventLog::write("secrets", "keychain");
    carryOver(*keychain, *files);
    return keychain;
}

}  // namespace duvo
