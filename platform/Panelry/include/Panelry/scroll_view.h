// Scroll views (content size, offset, insets, paging, the deceleration hook) and a minimal
// collection view over a data source.
//
// Invariants: the content offset is the bounds origin; a driven scroll tells the delegate
// didScroll for each change and, with paging on, ends on a page boundary before
// didEndDecelerating.
#pragma once

#include <Panelry/view.h>

#include <functional>
#include <memory>

namespace Panelry {

class ScrollView;
class PanGestureRecognizer;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView &scrollView) { (void)scrollView; }
    virtual void scrollViewDidEndDecelerating(ScrollView &scrollView) { (void)scrollView; }
    virtual void scrollViewDidEndDragging(ScrollView &scrollView, bool decelerate) {
        (void)scrollView;
        (void)decelerate;
    }
};

class ScrollView : public View {
public:
    using View::View;
    std::string className() const override { return "ScrollView"; }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(EdgeInsets e) { inset_ = e; }
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool on) { paging_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontalIndicator_; }
    void setShowsHorizontalScrollIndicator(bool on) { showsHorizontalIndicator_ = on; }
    bool showsVerticalScrollIndicator() const { return showsVerticalIndicator_; }
    void setShowsVerticalScrollIndicator(bool on) { showsVerticalIndicator_ = on; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    // The observer of content-size changes (one; the web view wrapper's key-value observation).
    void setContentSizeObserver(std::function<void(Size)> observer) { sizeObserver_ = std::move(observer); }

    // A person's drag that ends at `offset` (snapped to a page with paging on), then decelerates.
    void dragTo(Point offset);
    void scrollRectToVisible(Rect r, bool animated);
    std::vector<std::string> dumpFacts() const override;
    // The scroll view's own pan, made and added on first ask: a swipe drags the content inside
    // the content size and ends through dragTo, so paging and deceleration apply
    // (scroll_view_pan.cpp).
    const std::shared_ptr<PanGestureRecognizer> &panGestureRecognizer();

private:
    void panned(PanGestureRecognizer &pan);
    std::shared_ptr<PanGestureRecognizer> pan_;
    Point panStart_;
    Size contentSize_;
    EdgeInsets inset_;
    bool paging_ = false;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool showsHorizontalIndicator_ = true;
    bool showsVerticalIndicator_ = true;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::function<void(Size)> sizeObserver_;
};

struct IndexPath {
    int section = 0;
    int row = 0; // the item of a collection view
    auto operator<=>(const IndexPath &) const = default;
};

class CollectionView;

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfSections(CollectionView &) { return 1; }
    virtual int numberOfItems(CollectionView &cv, int section) = 0;
    virtual ViewRef cellForItem(CollectionView &cv, IndexPath path) = 0;
};

class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    virtual void didSelectItem(CollectionView &cv, IndexPath path) {
        (void)cv;
        (void)path;
    }
};

class CollectionView : public ScrollView {
public:
    using ScrollView::ScrollView;
    std::string className() const override { return "CollectionView"; }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> d) { dataSource_ = std::move(d); }
    void setCollectionDelegate(std::weak_ptr<CollectionViewDelegate> d) {
        collectionDelegate_ = std::move(d);
    }
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return collectionDelegate_.lock(); }
    // Rebuilds the item views from the data source.
    void reloadData();
    int reloadCount() const { return reloads_; }
    const std::vector<std::pair<IndexPath, ViewRef>> &items() const { return items_; }
    void selectItem(IndexPath path);

private:
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> collectionDelegate_;
    std::vector<std::pair<IndexPath, ViewRef>> items_;
    int reloads_ = 0;
};

} // namespace Panelry
