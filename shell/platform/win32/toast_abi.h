// The few WinRT interfaces of Windows.UI.Notifications and Windows.Data.Xml.Dom that the toasts
// use, declared from their published ABI: mingw-w64 and Wine ship no headers for them. Each
// interface lists its methods in vtable order after IInspectable's, up to the last one used; the
// methods after it are named in a comment only.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <inspectable.h>
#include <winstring.h>

// COM interfaces have no destructors: objects go with their last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace shell::platform::win32::abi {

inline constexpr wchar_t toast_manager_class[] = L"Windows.UI.Notifications.ToastNotificationManager";
inline constexpr wchar_t toast_notification_class[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t xml_document_class[] = L"Windows.Data.Xml.Dom.XmlDocument";

inline constexpr IID iid_toast_manager_statics{
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
inline constexpr IID iid_toast_notifier{0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
inline constexpr IID iid_toast_notification_factory{
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
inline constexpr IID iid_toast_notification{
    0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
inline constexpr IID iid_toast_activated_event_args{
    0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};
inline constexpr IID iid_xml_document_io{0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
inline constexpr IID iid_xml_document{0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
// TypedEventHandler<ToastNotification, Object>, <ToastNotification, ToastDismissedEventArgs> and
// <ToastNotification, ToastFailedEventArgs>.
inline constexpr IID iid_toast_activated_handler{
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
inline constexpr IID iid_toast_dismissed_handler{
    0x61c2402f, 0x0ed0, 0x5a18, {0xab, 0x69, 0x59, 0xf4, 0xaa, 0x99, 0xa3, 0x68}};
inline constexpr IID iid_toast_failed_handler{
    0x95e3e803, 0xc969, 0x5e3a, {0x97, 0x53, 0xea, 0x2a, 0xd2, 0x2a, 0x9a, 0x33}};

// Only passed from the document to the factory, or through events unread.
struct IXmlDocument : IInspectable {};
struct IToastDismissedEventArgs : IInspectable {};
struct IToastFailedEventArgs : IInspectable {};

struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
    // LoadXmlWithSettings, SaveToFileAsync
};

struct IToastNotification;

struct IToastActivatedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};
struct IToastDismissedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IToastDismissedEventArgs* args) = 0;
};
struct IToastFailedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IToastFailedEventArgs* args) = 0;
};

struct IToastNotification : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** time) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IToastDismissedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Failed(IToastFailedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};

struct IToastActivatedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* arguments) = 0;
};

struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** toast) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
    // Hide, get_Setting, AddToSchedule, RemoveFromSchedule, GetScheduledToastNotifications
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifier** notifier) = 0;
    // GetTemplateContent
};

}  // namespace shell::platform::win32::abi

#pragma GCC diagnostic pop
