#pragma once
// A private certificate authority made at test time, and a server certificate for 127.0.0.1 that it
// signs, so tests speak real, verified TLS to loopback servers: the client trusts the authority
// through HttpClient::set_trusted_authorities, never by turning verification off.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

namespace quintava::testing {

class PrivateCa {
 public:
  PrivateCa() {
    make(ca_cert_, ca_key_, "Quintava Test CA", nullptr, nullptr);
    make(server_cert_, server_key_, "127.0.0.1", ca_cert_, ca_key_);
  }
  ~PrivateCa() {
    X509_free(server_cert_);
    EVP_PKEY_free(server_key_);
    X509_free(ca_cert_);
    EVP_PKEY_free(ca_key_);
  }
  PrivateCa(const PrivateCa&) = delete;
  PrivateCa& operator=(const PrivateCa&) = delete;

  // For httplib::SSLServer(cert, key).
  X509* server_cert() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }

  // The authority's certificate as PEM text.
  std::string authority_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca_cert_);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
  }

 private:
  static void extend(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  // A certificate for `name`, self-signed when there is no issuer.
  static void make(X509*& cert, EVP_PKEY*& key, const char* name, X509* issuer, EVP_PKEY* issuer_key) {
    static int serial = 1;
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert));
    X509* signer = issuer ? issuer : cert;
    if (issuer) {
      extend(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
      extend(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
      extend(cert, signer, NID_ext_key_usage, "serverAuth");
    } else {
      extend(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
      extend(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  }

  X509* ca_cert_ = nullptr;
  EVP_PKEY* ca_key_ = nullptr;
  X509* server_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
};

}  // namespace quintava::testing
