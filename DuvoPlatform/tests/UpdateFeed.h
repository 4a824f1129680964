#pragma once

// An update feed for tests: a test CA that the process trusts, an HTTPS server on 127.0.0.1
// serving fixed files, release archives, Info.plists, an Ed25519 signing key and the feed's
// RSS text.

#include "DuvoKit/Core/CHandle.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>

#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

namespace duvo::test {

struct TestAuthority {
    TestAuthority();
    QSslCertificate ca;
    QSslCertificate server;  // for 127.0.0.1, signed by the CA
    QSslKey serverKey;
};

// The test CA, made on first use; from then on the process's default TLS configuration trusts
// it, as the updater trusts what the process trusts.
const TestAuthority& authority();

// A small HTTPS server on 127.0.0.1 serving fixed files.
class HttpsServer {
public:
    HttpsServer();

    std::string url(const std::string& path) const;

    std::map<std::string, QByteArray> files;
    std::map<std::string, int> requests;
    // Without a Content-Length the body simply runs until the connection closes.
    bool announceSize = true;

private:
    void serve(QTcpSocket* socket);

    QSslServer server_;
};

struct TarEntry {
    TarEntry(std::string name, char type = '0', std::string content = {}, std::string link = {}, unsigned mode = 0644)
        : name(std::move(name)), type(type), content(std::move(content)), link(std::move(link)), mode(mode) {}
    std::string name;
    char type;
    std::string content;
    std::string link;
    unsigned mode;
};

// A ustar archive of the entries.
std::string tar(const std::vector<TarEntry>& entries);

// An Info.plist holding the strings.
std::string infoPlist(const std::map<std::string, std::string>& values);

struct SigningKey {
    CHandle<EVP_PKEY, EVP_PKEY_free> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")};

    // The public key as a bundle's "SUPublicEDKey" holds it.
    std::string publicText() const;
    // The Ed25519 signature of the data, Base64.
    std::string sign(const std::string& data) const;
};

// A feed offering one release: build `build`, shown as `display`, at `url`.
std::string appcast(const std::string& build, const std::string& display, const std::string& url,
                    const std::string& signature);

}  // namespace duvo::test
