#pragma once

#include <string>

#include "http/context.h"

// Administration of service users: list, detail, creation with an avatar, update, deletion.
namespace controller::users {

void GetAllUsers(http::Context& c);
void GetUserById(http::Context& c);
void CreateUser(http::Context& c);
void UpdateUser(http::Context& c);
void DeleteUser(http::Context& c);

// The user list's criteria string from the request's query string.
std::string BuildSearchCriteriaList(const http::Context& c);

}  // namespace controller::users
