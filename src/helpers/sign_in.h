#pragma once

#include <string>

#include "common/result.h"
#include "helpers/auth_details.h"

namespace helpers {

// The token signer login issues tokens through.
class sigInInterface {
 public:
  virtual ~sigInInterface() = default;
  virtual common::Result<std::string> SignIn(const AuthDetails& authD) const = 0;
};

// Forwards to CreateToken and returns its result unchanged.
class signInStruct : public sigInInterface {
 public:
  common::Result<std::string> SignIn(const AuthDetails& authD) const override;
};

// The process-wide signer.
const sigInInterface& Authorize();

}  // namespace helpers
