// A file location that previews as plain text, whatever its extension.
#pragma once

#include <Glancer/preview.h>

#include <foundation/url.h>

#include <optional>
#include <string>

class PLRPreviewItemTXT : public Glancer::PreviewItem {
public:
    explicit PLRPreviewItemTXT(platform::URL url) : url_(std::move(url)) {}
    platform::URL previewItemURL() const override { return url_; }
    std::optional<std::string> previewItemContentType() const override;

private:
    platform::URL url_;
};
