#pragma once
// Test and benchmark support: the Editor test bundle's controller with its
// editor factory and test hooks (the view's configuration and the report of
// what it saw). A bundle that cannot be loaded leaves `error` set. The hooks
// touch the bundle's globals: call them where the view runs (the main thread)
// or while no view runs.

#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "daw/plugin_vst3/vst3_view_factory.hpp"

#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_editor_view.h"

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace daw::plugin_vst3::testing {

// The Editor bundle's controller with its editor factory and test hooks.
class EditorBundle {
public:
    EditorBundle() {
        auto loaded = process_module_cache()->load(test_bundle("Editor"));
        if (!loaded) {
            error_ = loaded.error().display();
            return;
        }
        module_ = *loaded;
        void* handle = module_->library().handle();
        configure_ = reinterpret_cast<void (*)(const DtpEditorConfig*)>(::dlsym(handle, "dtp_test_configure_editor"));
        defaults_ = reinterpret_cast<void (*)(DtpEditorConfig*)>(::dlsym(handle, "dtp_test_default_editor_config"));
        report_ = reinterpret_cast<void (*)(DtpEditorReport*)>(::dlsym(handle, "dtp_test_editor_report"));
        abi::Uid cid;
        std::memcpy(cid.bytes.data(), DTP_GAIN_CONTROLLER_CID, 16);
        void* obj = nullptr;
        if (module_->factory().createInstance(cid.data(), abi::IEditController::iid.data(), &obj) != abi::kResultOk) {
            error_ = "the Editor bundle made no controller";
            return;
        }
        controller_ = VstRef<abi::IEditController>::adopt(static_cast<abi::IEditController*>(obj));
        if (controller_->initialize(host_.get()) != abi::kResultOk) error_ = "the Editor controller did not initialize";
        configure({});
    }
    ~EditorBundle() {
        if (controller_) controller_->terminate();
    }

    // Empty when the bundle is loaded and its controller initialized.
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Starts from the defaults, changed by `change`; clears the report.
    void configure(const std::function<void(DtpEditorConfig&)>& change) {
        DtpEditorConfig config{};
        defaults_(&config);
        if (change) change(config);
        configure_(&config);
    }
    [[nodiscard]] DtpEditorReport report() const {
        DtpEditorReport r{};
        report_(&r);
        return r;
    }
    // Over the bundle's own run loop below.
    [[nodiscard]] Vst3ViewFactory factory() const { return factory_over(run_loop); }
    // Over another run loop (the process's, which the main loop serves).
    [[nodiscard]] std::unique_ptr<Vst3ViewFactory> factory_on(VstRef<HostRunLoop> loop) const {
        return std::make_unique<Vst3ViewFactory>(factory_over(std::move(loop)));
    }

    VstRef<HostRunLoop> run_loop = make_vst_object<HostRunLoop>();

private:
    [[nodiscard]] Vst3ViewFactory factory_over(VstRef<HostRunLoop> loop) const {
        return Vst3ViewFactory(controller_, {VstRef<abi::FUnknown>::share(host_.get())}, module_, std::move(loop));
    }

    std::shared_ptr<Vst3Module> module_;
    VstRef<HostApplication> host_ = make_vst_object<HostApplication>();
    VstRef<abi::IEditController> controller_;
    void (*configure_)(const DtpEditorConfig*) = nullptr;
    void (*defaults_)(DtpEditorConfig*) = nullptr;
    void (*report_)(DtpEditorReport*) = nullptr;
    std::string error_;
};

} // namespace daw::plugin_vst3::testing
