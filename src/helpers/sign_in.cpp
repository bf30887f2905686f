/*
 * Puts CreateToken behind an interface and hands out one shared signer without state.
 */
#include "helpers/sign_in.h"

#include "helpers/tokens.h"

namespace helpers {

common::Result<std::string> signInStruct::SignIn(const AuthDetails& authD) const {
  return CreateToken(authD);
}

const sigInInterface& Authorize() {
  static const signInStruct signer;
  return signer;
}

}  // namespace helpers
