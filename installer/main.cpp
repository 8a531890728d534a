// vesk_copy FOLDER: copies FOLDER\@vesk\plugin\vesk.dll and vesk_x64.dll
// into the plugins folders of the installed 32-bit and 64-bit voice clients.

#include "installer/Installer.h"
#include "installer/InstallerSystem.h"

int main(int argc, char** argv) {
  std::unique_ptr<vesk::installer::IInstallerSystem> system = vesk::installer::createInstallerSystem();
  return vesk::installer::runInstaller(argc > 1 ? argv[1] : nullptr, *system);
}
