// The runtime names of the kit's classes: the names the bundles spell where they spell one
// (UIView, UILabel, ...), the platform's own prefixes for the rest (PNL for the toolkit, QOB for
// foundation). Each kit class is Panelry's class named beside it; a host subclass of one is made as
// that Panelry class.
#pragma once

namespace axrt::kit {

// Foundation and the runtime (value classes answer for strings, numbers and collections).
inline constexpr const char *kObject = "QOBObject";
inline constexpr const char *kString = "QOBString";
inline constexpr const char *kNumber = "QOBNumber";
inline constexpr const char *kArray = "QOBArray";
inline constexpr const char *kMutableArray = "QOBMutableArray";
inline constexpr const char *kDictionary = "QOBDictionary";
inline constexpr const char *kMutableDictionary = "QOBMutableDictionary";
inline constexpr const char *kDate = "QOBDate";
inline constexpr const char *kData = "QOBData";
inline constexpr const char *kBoxedValue = "QOBValue";
inline constexpr const char *kBlock = "QOBBlock";
inline constexpr const char *kCoder = "QOBCoder";
inline constexpr const char *kKeyedArchiver = "QOBKeyedArchiver";
inline constexpr const char *kKeyedUnarchiver = "QOBKeyedUnarchiver";
inline constexpr const char *kSecureCoding = "QOBSecureCoding"; // a protocol
inline constexpr const char *kSafeCategory = "UIAccessibilitySafeCategory";
inline constexpr const char *kValidationManager = "AXValidationManager";

// Views (Panelry::View and its subclasses).
inline constexpr const char *kView = "UIView";                                  // View
inline constexpr const char *kControl = "UIControl";                            // Control
inline constexpr const char *kLabel = "UILabel";                                // Label
inline constexpr const char *kButton = "UIButton";                              // Button
inline constexpr const char *kImageView = "UIImageView";                        // ImageView
inline constexpr const char *kSwitch = "UISwitch";                              // Switch
inline constexpr const char *kPageControl = "UIPageControl";                    // PageControl
inline constexpr const char *kScrollView = "UIScrollView";                      // ScrollView
inline constexpr const char *kCollectionView = "UICollectionView";              // CollectionView
inline constexpr const char *kTextField = "UITextField";                        // TextField
inline constexpr const char *kTextView = "UITextView";                          // TextView
inline constexpr const char *kTableView = "PNLTableView";                       // TableView
inline constexpr const char *kTableViewCell = "PNLTableViewCell";               // TableViewCell
inline constexpr const char *kActivityIndicator = "PNLActivityIndicatorView";   // ActivityIndicatorView
inline constexpr const char *kProgressView = "PNLProgressView";                 // ProgressView
inline constexpr const char *kWindow = "PNLWindow";                             // Window
inline constexpr const char *kAccessibilityElement = "PNLAccessibilityElement"; // AccessibilityElement

// Controllers, bar items, layers, images and values of the toolkit.
inline constexpr const char *kViewController = "PNLViewController";             // ViewController
inline constexpr const char *kNavigationController = "PNLNavigationController"; // NavigationController
inline constexpr const char *kNavigationItem = "PNLNavigationItem"; // a controller's NavigationItem
inline constexpr const char *kBarButtonItem = "PNLBarButtonItem";   // BarButtonItem
inline constexpr const char *kLayer = "PNLLayer";                   // Layer
inline constexpr const char *kTextLayer = "PNLTextLayer";           // TextLayer
inline constexpr const char *kImage = "PNLImage";                   // Image
inline constexpr const char *kIndexPath = "PNLIndexPath";           // IndexPath (section, row)
inline constexpr const char *kBezierPath = "PNLBezierPath";         // AccessibilityPath

} // namespace axrt::kit
