// The picture and video picker the editor presents from its add row: it turns with the device in
// every orientation.
#pragma once

#include <Panelry/system_controllers.h>

class PLRImagePickerController : public Panelry::ImagePickerController {
public:
    // Portrait, upside down, landscape left and right.
    static constexpr unsigned kAllOrientations = 30;

    std::string className() const override { return "PLRImagePickerController"; }
    bool shouldAutorotate() const { return true; }
    unsigned supportedInterfaceOrientations() const { return kAllOrientations; }
};
