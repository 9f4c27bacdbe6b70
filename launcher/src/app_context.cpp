#include "app_context.h"

#include "build_info.h"

namespace launcher {

AppContext build_app_context() {
  AppContext context;
  context.product_name = kDisplayName;
  context.version = kVersion;
  context.identifier = kIdentifier;
  context.package_name = kPackageName;
  context.window.title = kDisplayName;
  context.window.width = 940;
  context.window.height = 660;
  context.window.min_width = 760;
  context.window.min_height = 520;
  context.scheme = "tolvane";
  context.host = "app";
  return context;
}

}  // namespace launcher
