/*
 * Resolves a request to its stored session in two steps: token details first, then the model's
 * lookup with them.
 */
#include "controller/caller.h"

#include "helpers/tokens.h"
#include "model/model.h"

namespace controller {

common::Result<model::Auth> CallerSession(const http::Context& c) {
  auto details = helpers::ExtractTokenAuth(c.request());
  if (!details.ok()) return common::Error::NotFound();
  return model::Model().FindAuth(c.ctx(), *details);
}

}  // namespace controller
