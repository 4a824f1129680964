#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/JsonFields.h"
#include "DuvoPlatform/Secrets/SecretStore.h"

#include <QSslCertificate>
#include <QSslKey>

#include <string>

namespace duvo {

// This Mac's long-lived TLS identity: an RSA key with a self-signed certificate, made once and
// kept in the secret store under "tls-identity". The host presents it on its listener; peers
// remember this Mac by its fingerprint.
struct TLSIdentity {
    // What the TLS layer presents: the private key and its certificate.
    struct Platform {
        QSslKey key;
        QSslCertificate certificate;
    };

    Platform identity;
    Bytes certificate;        // the leaf certificate, DER
    std::string fingerprint;  // SHA-256 of `certificate`, 64 lower-case hex digits
    bool isNew = false;       // made by this process rather than loaded

    // Loads the stored identity, or on the first start makes one, checks that it opens, and
    // stores it. A stored identity that cannot be read fails every time and is never replaced:
    // peers know this Mac by it, so it is not thrown away silently.
    static TLSIdentity load(const SecretStore& store);

    // SHA-256 of DER bytes as 64 lower-case hexadecimal digits.
    static std::string fingerprintOf(const Bytes& der);

    // The record kept in the store: a PKCS#12 archive and the password that opens it.
    struct Stored {
        Bytes p12;
        std::string password;
        static constexpr auto fields() {
            return std::tuple{field("p12", &Stored::p12), field("password", &Stored::password)};
        }
        friend bool operator==(const Stored&, const Stored&) = default;
    };

    // A new key and certificate made in memory (no key ever reaches a file) and sealed in an
    // archive under a fresh random password.
    static Stored create();
    // Opens an archive; fails when the password does not open it or it holds no identity.
    static TLSIdentity open(const Stored& stored);
};

}  // namespace duvo
