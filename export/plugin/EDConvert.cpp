/*
 * Drives one export in two calls. Prepare loads the converter, hands it this object as sink,
 * builds the profile from the picture size reported through OnVideoFormat, lets the user adjust it
 * and opens the progress window. Run then blocks until the converter returns and releases the
 * profile, the window and the library. The profile and the settings dialog both reach the settings
 * through this object. CancelProc can be called from inside Run, so it only marks the cancel and
 * hides the window; freeing and file deletion wait until the converter has returned.
 */
#include "EDConvert.h"

#include "AtWmvInfoDlg.h"
#include "ExportModule.h"
#include "ProgressDlg.h"
#include "QtSupport.h"
#include "Trace.h"
#include "export/ExportPlugin.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Path.h"

#include <new>

namespace norvi::exporter {

CEDConvert::CEDConvert(std::u16string folder) : folder_(std::move(folder)) {}

CEDConvert::~CEDConvert() {
    input_.clear();
    output_.clear();
    // Takes the path from the settings, so clearing output_ first does no harm. After a run that
    // was not cancelled, the profile file this instance wrote is deleted here, while the output
    // stays.
    deleteProfileFile();
    releaseProgress();
    if (hostWindow_ != 0) {
        os::destroyWindow(hostWindow_);
        hostWindow_ = 0;
    }
    // A plain pointer obtained from media_, so it is dropped before the library goes.
    converter_ = nullptr;
    media_.Release();
    profile_.reset();
}

std::u16string CEDConvert::libraryPath(const char16_t* dllName) const {
    return folder_ + u"/" + os::libraryFileName(dllName);
}

void CEDConvert::SetValue(std::int32_t selector, const void* value) {
    const auto* text = static_cast<const char16_t*>(value);
    switch (selector) {
    case 0:
        input_ = os::wideString(text);
        // The refusal comes later: a path of 256 characters leaves input_ empty and the flag set,
        // and Prepare turns the flag into kFilesRefused. Setting a shorter path afterwards clears
        // the flag again.
        inputTooLong_ = input_.size() > kMaxInputPath;
        if (inputTooLong_) {
            input_.clear();
        }
        break;
    case 1:
        output_ = os::wideString(text);
        outputTooLong_ = output_.size() > kMaxOutputPath;
        if (outputTooLong_) {
            output_.clear();
        }
        // Also done after a refusal, with the emptied path, so that the settings and output_
        // agree.
        settings_.SetString(kKeyOutputPath, output_.c_str());
        break;
    case 2:
        parent_ = reinterpret_cast<os::WindowHandle>(value);
        break;
    default:
        break;
    }
}

void CEDConvert::deleteProfileFile() {
    if (!wroteProfile_) {
        return;
    }
    const std::u16string path = settings_.text(kKeyProfilePath);
    if (!path.empty()) {
        os::deleteFile(path);
    }
    // Cleared so that a second call, for instance from the destructor after a cancelled run,
    // cannot delete a file someone else has put at that path since.
    wroteProfile_ = false;
}

void CEDConvert::releaseProgress() {
    if (progress_ && progress_->IsWindow()) {
        progress_->DestroyWindow();
    }
    progress_.reset();
}

// Each early return leaves what was obtained so far in the members. A repeated call reuses the
// host window, the profile and the progress window if they are still there.
std::int32_t CEDConvert::Prepare(std::int32_t value) {
    const os::WindowHandle owner = parent_;
    const std::u16string mediaPath = libraryPath(u"norvimedia.dll");
    if (hostWindow_ == 0) {
        // Hidden, and only a message target: the converter's window.
        hostWindow_ = os::createWindow({});
        if (hostWindow_ == 0) {
            return kNoHostWindow;
        }
    }
    void* host = reinterpret_cast<void*>(hostWindow_);
    switch (media_.Load(mediaPath, host)) {
    case CMDContainer::LoadResult::NoLibrary:
        return kNoMediaLibrary;
    case CMDContainer::LoadResult::NoInstance:
        return kNoMediaInstance;
    case CMDContainer::LoadResult::Loaded:
        break;
    }
    converter_ = media_.Converter();
    if (converter_ == nullptr) {
        return kNoConverter;
    }
    if (converter_->Initialise(host, this) != 0) {
        return kConverterRefused;
    }
    // An empty input is not passed on here, and SetUp below gets null for it rather than an empty
    // string.
    if (!input_.empty()) {
        converter_->SetInput(input_.c_str());
    }
    // The profile lies beside the output, named after it; a path it cannot take is refused
    // with the files below, never cut to another one.
    bool pathsRefused = inputTooLong_ || outputTooLong_;
    if (!output_.empty()) {
        const std::u16string profilePath = profilePathFor(output_);
        // The profile's name is derived from the output's, so an accepted output path can still
        // give a profile path over 259 characters.
        if (profilePath.size() > kMaxOutputPath) {
            pathsRefused = true;
        } else {
            settings_.SetString(kKeyProfilePath, profilePath.c_str());
            // A bare file name has no folder part to create.
            if (output_.find(u'/') != std::u16string::npos) {
                createFolderChain(os::folderOf(output_));
            }
        }
    }
    if (!profile_) {
        profile_.reset(new (std::nothrow) CWMVProfile(libraryPath(u"wmvcore.dll")));
        if (!profile_) {
            return kNoProfile;
        }
    }
    // With a refused path SetUp is not called at all. On either failure the profile is dropped, so
    // the next Prepare starts with a new one.
    if (pathsRefused || converter_->SetUp(this, input_.empty() ? nullptr : input_.c_str(),
                                          output_.c_str(), 1) != 0) {
        profile_.reset();
        return kFilesRefused;
    }
    // Must follow SetUp: video_ holds zeros until the converter has reported a format through
    // OnVideoFormat.
    profile_->SetSettings(this, video_[0], video_[1]);
    profile_->BuildInitial();

    // Both dialogs are Qt widgets and need a widget application; without one the caller gets the
    // same code as when the user cancels.
    if (!haveWidgetApplication()) {
        return kNotConfirmed;
    }
    QWidget* ownerWindow = ownerWidget(owner);
    {
        CAtWmvInfoDlg dialog(profile_.get(), pluginResources(), ownerWindow);
        dialog.SetOwner(this);
        if (dialog.DoModal() != CAtWmvInfoDlg::kOk) {
            return kNotConfirmed;
        }
        // With unchanged choices the profile stays as BuildInitial made it.
        if (dialog.Changed()) {
            SetProfileChanged(1);
            profile_->ApplySettings();
        }
    }

    const std::u16string profilePath = settings_.text(kKeyProfilePath);
    if (!profilePath.empty()) {
        // Opened only to see whether a file is there. An existing one is neither overwritten nor
        // marked as ours, so deleteProfileFile leaves it alone.
        const os::FileHandle existing = os::openFile(profilePath, {});
        if (existing != os::kInvalidFile) {
            os::closeFile(existing);
        } else {
            profile_->SaveToFile();
            // Asks the disk instead of relying on the save, so a file counts as ours only if it is
            // really there.
            wroteProfile_ = os::fileExists(profilePath);
        }
    }

    if (!progress_) {
        progress_ = std::make_unique<CProgressDlg>(pluginResources());
    }
    // Has to precede Create, which reads the flag when it sets the dialog's modality.
    progress_->SetModeless(true);
    progress_->SetValue(value);
    progress_->SetCancel(&CEDConvert::CancelProc, this);
    if (!progress_->Create(ownerWindow)) {
        progress_.reset();
        return kNotConfirmed;
    }
    progress_->show();
    // Reset here and not in Run, so a cancel pressed between the two calls still leads Run to its
    // cleanup.
    cancelled_ = false;
    return kPrepared;
}

std::int32_t CEDConvert::Run() {
    std::int32_t result = kRunWithoutConverter;
    if (converter_ != nullptr) {
        runState_ = RunState::Running;
        trace("[Pylon] Start convert");
        {
            const QtEventDispatch dispatch;
            result = converter_->Run(0);
        }
        trace("[Pylon] End convert");
        // CancelProc may have set Cancelled during the call above; that state must not be
        // overwritten.
        if (runState_ != RunState::Cancelled) {
            runState_ = RunState::Finished;
        }
    }
    profile_.reset();
    // Only now may the dialog be deleted: during the converter's run its own OnCancel could still
    // be on the stack below CancelProc.
    releaseProgress();
    // A second Run without a new Prepare therefore returns kRunWithoutConverter.
    converter_ = nullptr;
    media_.Release();
    if (cancelled_) {
        // The converter renames a finished file into place only, so after a cancel a file
        // under the output's name is ours only when the run still finished.
        if (result == kConverted && !output_.empty()) {
            os::deleteFile(output_);
        }
        deleteProfileFile();
        runState_ = RunState::Idle;
    }
    return result;
}

void CEDConvert::CancelProc(void* instance) {
    auto* self = static_cast<CEDConvert*>(instance);
    if (self->converter_ != nullptr) {
        self->converter_->Cancel();
        self->runState_ = RunState::Cancelled;
        self->cancelled_ = true;
    }
    // Does nothing when the call comes from the dialog's OnCancel, which has already closed the
    // window.
    if (self->progress_ && self->progress_->IsWindow()) {
        self->progress_->DestroyWindow();
    }
}

void CEDConvert::OnProgress(std::uint32_t elapsedSeconds, std::uint32_t percent) {
    if (progress_) {
        progress_->OnProgress(elapsedSeconds, percent);
    }
}

void CEDConvert::OnVideoFormat(std::int32_t width, std::int32_t height, std::int32_t value3,
                               std::int32_t value4, std::int32_t value5, std::int32_t value6) {
    const std::int32_t values[6] = {width, height, value3, value4, value5, value6};
    std::copy(std::begin(values), std::end(values), video_);
    // Passes the size to the settings as well, while video_ keeps all six values for Prepare,
    // which uses the first two.
    settings_.ApplyVideoFormat(width, height);
}

void CEDConvert::OnAudioFormat(std::int32_t value1, std::int32_t value2, std::int32_t value3,
                               std::int32_t /*value4*/, std::int32_t value5, std::int32_t value6) {
    // Keeps the low byte only. The fourth value is dropped, so audio_[2] and audio_[3] hold the
    // fifth and sixth.
    audio8_ = static_cast<std::uint8_t>(value1);
    audio_[0] = value2;
    audio_[1] = value3;
    audio_[2] = value5;
    audio_[3] = value6;
}

CConvert::CConvert(std::u16string folder) : worker_(new CEDConvert(std::move(folder))) {}

CConvert::~CConvert() {
    delete worker_;
}

} // namespace norvi::exporter
