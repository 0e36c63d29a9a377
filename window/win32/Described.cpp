/*
 * Answers a control's request for its client-area accessible object with a wrapper whose
 * description is a given text. Describe subclasses the control and hands a heap copy of the text
 * to DescribedProc, which serves WM_GETOBJECT for OBJID_CLIENT by building a fresh wrapper round
 * the system's standard object. The wrapper forwards its other calls to that object. The heap copy
 * lives until WM_NCDESTROY, while a wrapper carries its own, so one still held by a client keeps
 * its description after the control is gone.
 */
#include "window/win32/Described.h"

#include <commctrl.h>
#include <oleacc.h>

#include <atomic>
#include <utility>

namespace win32face {

namespace {

// The standard accessible object with its description replaced; everything
// else is the standard object's.
class DescribedAccessible final : public IAccessible {
public:
    // Takes over the caller's reference to inner instead of adding one; the destructor gives it
    // back, so the caller must not release inner itself.
    DescribedAccessible(IAccessible* inner, const std::wstring& description) : inner_(inner), description_(description) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // These three must lead to the wrapper, or a client asking again for IAccessible would get
        // the standard description. Other interfaces come from the standard object.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            // By COM's rule a pointer handed out carries a reference, which the receiver releases.
            AddRef();
            return S_OK;
        }
        return inner_->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because the counter is gone with the object after the delete.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return inner_->GetTypeInfoCount(n); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return inner_->GetTypeInfo(i, l, t); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
        return inner_->GetIDsOfNames(r, n, c, l, d);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID d, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e,
                                     UINT* a) override {
        return inner_->Invoke(d, r, l, f, p, v, e, a);
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
        // The replacement is for the control itself; a child element keeps the standard object's
        // answer.
        if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return inner_->get_accDescription(child, out);
        if (!out) return E_POINTER;
        *out = ::SysAllocString(description_.c_str());
        // The caller frees the string. A null one means that the allocation failed.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** p) override { return inner_->get_accParent(p); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* n) override { return inner_->get_accChildCount(n); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT c, IDispatch** p) override { return inner_->get_accChild(c, p); }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT c, BSTR* s) override { return inner_->get_accName(c, s); }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT c, BSTR* s) override { return inner_->get_accValue(c, s); }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT c, VARIANT* r) override { return inner_->get_accRole(c, r); }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT c, VARIANT* s) override { return inner_->get_accState(c, s); }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT c, BSTR* s) override { return inner_->get_accHelp(c, s); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* f, VARIANT c, long* t) override {
        return inner_->get_accHelpTopic(f, c, t);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT c, BSTR* s) override {
        return inner_->get_accKeyboardShortcut(c, s);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* c) override { return inner_->get_accFocus(c); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* c) override { return inner_->get_accSelection(c); }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT c, BSTR* s) override {
        return inner_->get_accDefaultAction(c, s);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long f, VARIANT c) override { return inner_->accSelect(f, c); }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT c) override {
        return inner_->accLocation(x, y, w, h, c);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long d, VARIANT s, VARIANT* e) override { return inner_->accNavigate(d, s, e); }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* c) override { return inner_->accHitTest(x, y, c); }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT c) override { return inner_->accDoDefaultAction(c); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT c, BSTR s) override { return inner_->put_accName(c, s); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT c, BSTR s) override { return inner_->put_accValue(c, s); }

private:
    // Private, so that the object ends through Release and cannot be a local variable or be
    // deleted from outside.
    ~DescribedAccessible() { inner_->Release(); }
    IAccessible* inner_;
    std::wstring description_;
    // Starts at one for the creator; DescribedProc drops that reference once the object has been
    // passed on.
    std::atomic<ULONG> references_{1};
};

LRESULT CALLBACK DescribedProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* description = reinterpret_cast<std::wstring*>(data);
    // OBJID_CLIENT is a negative 32-bit number, so both sides are compared as LONG; the upper half
    // of a 64-bit lp need not carry the sign.
    if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == static_cast<LONG>(OBJID_CLIENT)) {
        IAccessible* standard = nullptr;
        if (SUCCEEDED(::CreateStdAccessibleObject(w, OBJID_CLIENT, __uuidof(IAccessible),
                                                  reinterpret_cast<void**>(&standard)))) {
            auto* described = new DescribedAccessible(standard, *description);
            // LresultFromObject takes the references it needs, so the Release below gives up just
            // the creator's. If the call fails, that Release is the last one and frees the wrapper
            // and the standard object with it.
            const LRESULT result = ::LresultFromObject(__uuidof(IAccessible), wp, described);
            described->Release();
            return result;
        }
    }
    // The last message a window gets: the subclass goes first, then the text it was using.
    // DefSubclassProc below still passes the message on and does not need the text.
    if (msg == WM_NCDESTROY) {
        ::RemoveWindowSubclass(w, &DescribedProc, 0);
        delete description;
    }
    return ::DefSubclassProc(w, msg, wp, lp);
}

}  // namespace

// Ownership of the heap copy passes to DescribedProc. Call this on the control's own thread, since
// SetWindowSubclass does not work across threads.
void Describe(HWND control, std::wstring description) {
    ::SetWindowSubclass(control, &DescribedProc, 0, reinterpret_cast<DWORD_PTR>(new std::wstring(std::move(description))));
}

}  // namespace win32face
