// What the self-sizing web view tells its owner: the page it shows has finished loading.
#pragma once

class PLRWebViewDelegate {
public:
    virtual ~PLRWebViewDelegate() = default;
    virtual void finishedLoading() = 0;
};
