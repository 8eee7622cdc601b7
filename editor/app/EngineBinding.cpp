/*
 * Loads the engine library, creates its editor object and hands the windows to its player. Bind
 * does nothing once an editor exists, and an editor without a player still counts as bound.
 */
#include "EngineBinding.h"

#include <utility>

namespace norvi::editor {

CEngineBinding::CEngineBinding(std::u16string folder) : folder_(std::move(folder)) {}

CEngineBinding::~CEngineBinding() {
    Release();
}

bool CEngineBinding::Bind(const Windows& windows) {
    if (editor_)
        return true;
    module_.reset();
    module_ = os::Module::load(folder_ + u"/" + os::libraryFileName(u"norvicut"));
    if (!module_)
        return false;
    if (auto create = module_.function<ATNewInstanceFn>("ATNewInstance"))
        editor_ = create();
    deleter_ = module_.function<ATDeleteInstanceFn>("ATDeleteInstance");
    // Without an engine object the library stays loaded until exit.
    if (!editor_)
        return false;
    player_ = editor_->GetPlayer();
    if (!player_)
        return true;
    player_->SetView(windows.view, windows.viewContext);
    player_->SetOwnerWindow(windows.owner);
    player_->SetNotifyWindow(windows.notify);
    return true;
}

void CEngineBinding::Release() {
    // The deleter's code lives in the library, so it must run before the module is reset; the
    // pointers are cleared because they would dangle.
    if (editor_ && deleter_)
        deleter_();
    editor_ = nullptr;
    player_ = nullptr;
    deleter_ = nullptr;
    module_.reset();
}

} // namespace norvi::editor
