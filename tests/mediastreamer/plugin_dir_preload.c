// SPDX-License-Identifier: BSD-3-Clause
// Preloaded into mediastream and linphonec by the tests: after the host
// loads its own plugin folder, it also loads the one MERVOX_MS_PLUGIN_DIR
// names, so the build tree's plugin runs without being installed. The
// hosts have no setting for this (the folder is fixed when mediastreamer2
// is built), and both call ms_factory_init_plugins through the dynamic
// linker, where this definition comes first.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

#include <mediastreamer2/msfactory.h>

__attribute__((visibility("default"))) void ms_factory_init_plugins(MSFactory *factory) {
  // liblinphone initialises the plugins of one factory twice: the folder's
  // plugins register once per factory.
  static MSFactory *loaded;
  void (*host)(MSFactory *) = (void (*)(MSFactory *))dlsym(RTLD_NEXT, "ms_factory_init_plugins");
  const char *dir = getenv("MERVOX_MS_PLUGIN_DIR");
  if (host != NULL) host(factory);
  if (dir != NULL && *dir != '\0' && factory != loaded) {
    ms_factory_load_plugins(factory, dir);
    loaded = factory;
  }
}
