#pragma once
// The reference page of a class, "<class name>.ref.xml" in the current
// directory, written from the live object: version, description, every
// visible attribute with its properties, and the class's messages.
#include "maxapi/MaxApi.h"

#include <string>
#include <vector>

namespace tarnomax {

void GenerateXmlDocumentation(object* x);

}  // namespace tarnomax

// Messages of the object's class in registration order, without the host's
// and the library's internal ones, nor those only the host or a window sends
// (snapshot, mouse and key events, painting).
void GetListOfMethods(object* x, std::vector<std::string>& names);
void GetListOfMethods(t_class* c, std::vector<std::string>& names);
