#pragma once

namespace vk {

// Loads the application's own text catalogue (the English texts of the "account.*" and
// "signin.*" keys, compiled into this library) into the running application, so that
// catalogText() finds them. Call once, after the QCoreApplication exists, on the main thread;
// later calls do nothing. Answers whether the catalogue is installed.
bool installTextCatalog();

}  // namespace vk
