#pragma once
// IUnknown for the plain objects that the test doubles and the benchmark hand to the server, whose
// references mean what each double says rather than a lifetime: UnknownOf<Count, Itfs...> derives
// from the interfaces it lists and answers QueryInterface for each of them, and for IUnknown with
// the first. Count is a base of the object too, and says what a reference does:
//   void Asked(REFIID)   told of every QueryInterface before it is answered (a log line, a tally);
//   void Taken()         the reference that a QueryInterface which answers hands out;
//   ULONG Added()        AddRef, and its answer;
//   ULONG Dropped()      Release, and its answer.
// Nothing here deletes the object.
#include <windows.h>
#include <unknwn.h>

#include <utility>

template <class Count, class First, class... Rest>
class UnknownOf : public First, public Rest..., public Count {
public:
    UnknownOf() = default;
    template <class Arg, class... Args>
    explicit UnknownOf(Arg&& arg, Args&&... args) : Count(std::forward<Arg>(arg), std::forward<Args>(args)...)
    {
    }
    UnknownOf(const UnknownOf&) = delete;
    UnknownOf& operator=(const UnknownOf&) = delete;

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        this->Asked(iid);
        if (!ppv)
            return E_POINTER;
        *ppv = Answer(iid);
        if (!*ppv)
            return E_NOINTERFACE;
        this->Taken();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->Added(); }
    STDMETHOD_(ULONG, Release)() override { return this->Dropped(); }

    IUnknown* Identity() noexcept { return static_cast<First*>(this); }

private:
    // The first listed interface that iid names.
    void* Answer(REFIID iid) noexcept
    {
        if (IsEqualIID(iid, IID_IUnknown))
            return Identity();
        void* found = As<First>(iid);
        ((found = found ? found : As<Rest>(iid)), ...);
        return found;
    }
    template <class Itf>
    void* As(REFIID iid) noexcept
    {
        return IsEqualIID(iid, __uuidof(Itf)) ? static_cast<Itf*>(this) : nullptr;
    }
};
