/*
 * Loads an RSA private key and builds signed JWTs with it. An assertion is made by encoding header
 * and claims, signing that exact text, and appending the encoded signature. Owning pointers free
 * the OpenSSL objects on early returns too.
 */
#include "services/storage/jwt_assertion.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "common/encoding.h"
#include "services/storage/crypto.h"

namespace services::storage {
namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

common::Result<PKeyPtr> LoadRsaPrivateKey(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return common::Error{"cannot read private key"};
  PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) return common::Error{"private key is not a PEM private key"};
  // The signer takes its algorithm from the key, so another key type would give a signature that
  // the "RS256" header misnames.
  if (!EVP_PKEY_is_a(key.get(), "RSA")) return common::Error{"private key is not an RSA key"};
  return key;
}

common::Result<std::string> SignRs256(EVP_PKEY* key, std::string_view data) {
  MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return common::Error{"cannot start RS256 signature"};
  }
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // The first call, without a buffer, only reports the size needed, 256 bytes for a 2048-bit key;
  // the second reads `len` as the buffer's capacity and sets it to the length written.
  std::size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1) {
    return common::Error{"cannot size RS256 signature"};
  }
  std::string signature(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len, in,
                     data.size()) != 1) {
    return common::Error{"cannot make RS256 signature"};
  }
  signature.resize(len);
  return signature;
}

common::Result<std::string> MakeAssertion(EVP_PKEY* key, const AssertionClaims& claims) {
  boost::json::object header;
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  boost::json::object body;
  body["iss"] = claims.iss;
  body["scope"] = claims.scope;
  body["aud"] = claims.aud;
  body["exp"] = claims.iat + kAssertionLifetime;
  body["iat"] = claims.iat;
  // Signed as it will be sent: the receiver checks the signature over this encoded text, not over
  // the JSON.
  const std::string signing_input = common::Base64UrlEncode(boost::json::serialize(header)) + "." +
                                    common::Base64UrlEncode(boost::json::serialize(body));
  auto signature = SignRs256(key, signing_input);
  if (!signature) return signature.error();
  return signing_input + "." + common::Base64UrlEncode(*signature);
}

}  // namespace services::storage
