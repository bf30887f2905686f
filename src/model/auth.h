#pragma once

#include <string>
#include <string_view>

namespace model {

// Phone numbers are stored in the +62 form: a login identifier that is a whole decimal
// integer starting with "0" or "62" is rewritten to it (0812 and 62812 give +62812).
std::string PhoneIdentifier(std::string_view identifier);

}  // namespace model
