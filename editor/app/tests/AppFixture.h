// One application object for the tests, the editor's resources from the program's folder,
// and recordings and scratch folders of their own.
#pragma once

#include "MainDlg.h"
#include "platform/Module.h"
#include "platform/Resources.h"
#include "testsupport/TempDir.h"

#include <functional>
#include <memory>
#include <string>

namespace norvi::editor::test {

// The application, the message pump and the resource modules; made once per process.
const os::ResourceModules& editorResources();

// Pumps Qt events and platform messages until done() or timeoutMs pass; done()'s last value.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);
void pumpFor(int ms);

// A temporary folder that also serves as the per-user runtime folder.
norvi::test::TempDir& scratch();

} // namespace norvi::editor::test
