/*
 * Makes, seals and reopens the self-signed RSA certificate and key that the listener presents over
 * TLS. `load` is the way in: it reads the archive and its password as JSON from the secret store
 * or, when nothing is stored, has `create` build a new pair. Either way the identity handed back
 * has come through `open`, which also takes the fingerprint from the certificate's DER bytes.
 * OpenSSL builds the certificate and the PKCS#12 archive, and Qt reads the archive back.
 */
#include "DuvoPlatform/Link/TLSIdentity.h"

#include "DuvoKit/Core/CHandle.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Secrets/Secrets.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace duvo {

namespace {

// Reports the oldest error in OpenSSL's queue and clears the rest, so a later failure cannot show
// a stale reason; with an empty queue the text stays "unknown".
[[noreturn]] void failOpenSSL(const std::string& what) {
    char reason[256] = "unknown";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(what + ": " + reason);
}

// Only 1 counts as success, since OpenSSL calls may return 0 or a negative number on failure.
// Calls that return a pointer or a length are tested where they are made.
void check(int result, const char* what) {
    if (result != 1) failOpenSSL(what);
}

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate because it signs itself; the key identifiers are
    // worked out from it, so its public key must be set already.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    CHandle<X509_EXTENSION, X509_EXTENSION_free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension) failOpenSSL("making a certificate extension failed");
    check(X509_add_ext(certificate, extension.get(), -1), "adding a certificate extension failed");
}

// 32 secure random bytes as Base64: 44 characters.
std::string newPassword() {
    Bytes random(32);
    check(RAND_bytes(random.data(), static_cast<int>(random.size())), "drawing random bytes failed");
    return Base64::encode(random);
}

}  // namespace

std::string TLSIdentity::fingerprintOf(const Bytes& der) {
    const QByteArray bytes(reinterpret_cast<const char*>(der.data()), static_cast<qsizetype>(der.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

TLSIdentity::Stored TLSIdentity::create() {
    CHandle<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(2048));
    if (!key) failOpenSSL("making the RSA key failed");

    CHandle<X509, X509_free> certificate(X509_new());
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    check(X509_set_version(certificate.get(), 2), "setting the certificate version failed");
    // A random positive serial of 159 bits, as the command-line tool makes.
    CHandle<BIGNUM, BN_free> serial(BN_new());
    // At 159 bits the serial fits 20 bytes with the top bit clear, so DER needs no extra leading
    // zero byte.
    check(BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "drawing the serial failed");
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) failOpenSSL("setting the serial failed");
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 3650, 0, nullptr)) {
        failOpenSSL("setting the validity failed");
    }
    // The certificate owns this name, so it is edited in place and not freed here. The issuer is a
    // copy of it, taken after the CN is added.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Duvo"), -1, -1, 0),
          "naming the certificate failed");
    check(X509_set_issuer_name(certificate.get(), name), "naming the issuer failed");
    check(X509_set_pubkey(certificate.get(), key.get()), "setting the public key failed");
    // The subject key identifier goes first: the authority key identifier is copied from it.
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), NID_authority_key_identifier, "keyid:always");
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    // The signature covers everything set above, so it comes last. Success returns the signature's
    // length, not 1.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) failOpenSSL("signing the certificate failed");

    Stored stored;
    stored.password = newPassword();
    // Key and certificate sealed with PBE-SHA1-3DES, the integrity MAC over SHA-1.
    constexpr int tripleDES = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    // The MAC iteration count of -1 leaves the MAC out here; the next call adds it.
    CHandle<PKCS12, PKCS12_free> archive(PKCS12_create(stored.password.c_str(), "Duvo", key.get(), certificate.get(),
                                                     nullptr, tripleDES, tripleDES, PKCS12_DEFAULT_ITER, -1, 0));
    if (!archive) failOpenSSL("making the identity archive failed");
    check(PKCS12_set_mac(archive.get(), stored.password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()),
          "sealing the identity archive failed");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(archive.get(), &der);
    if (length <= 0) failOpenSSL("writing the identity archive failed");
    stored.p12.assign(der, der + length);
    OPENSSL_free(der);
    return stored;
}

TLSIdentity TLSIdentity::open(const Stored& stored) {
    // QBuffer reads from this array without owning it, so the array must outlive the device.
    QByteArray bytes(reinterpret_cast<const char*>(stored.p12.data()), static_cast<qsizetype>(stored.p12.size()));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    TLSIdentity result;
    QList<QSslCertificate> chain;
    if (!QSslCertificate::importPkcs12(&device, &result.identity.key, &result.identity.certificate, &chain,
                                       QByteArray::fromStdString(stored.password)) ||
        result.identity.key.isNull() || result.identity.certificate.isNull()) {
        throw std::runtime_error("the TLS identity archive does not open with its password or holds no identity");
    }
    const QByteArray der = result.identity.certificate.toDer();
    result.certificate.assign(der.begin(), der.end());
    result.fingerprint = fingerprintOf(result.certificate);
    return result;
}

TLSIdentity TLSIdentity::load(const SecretStore& store) {
    if (const auto bytes = store.read(Secrets::identityAccount)) {
        const std::string text(bytes->begin(), bytes->end());
        // A stored archive that does not open throws rather than being replaced, as a new identity
        // would have another fingerprint.
        TLSIdentity identity = open(fromJson<Stored>(parseJson(text)));
        identity.isNew = false;
        return identity;
    }
    // The new identity must open before it is stored: a bad one never reaches the store, where
    // it would fail every later start.
    const Stored stored = create();
    TLSIdentity identity = open(stored);
    const std::string text = dumpJson(toJson(stored));
    store.write(Bytes(text.begin(), text.end()), Secrets::identityAccount);
    identity.isNew = true;
    return identity;
}

}  // namespace duvo
