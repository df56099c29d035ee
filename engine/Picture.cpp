#include "engine/Picture.h"

#include "engine/Console.h"
#include "engine/Files.h"
#include "platform/ComPtr.h"

#include <wincodec.h>

namespace quorlin_host {
namespace {

// A memory device context with a 32-bit top-down DIB section selected into it.
class Canvas {
public:
    Canvas(int width, int height) : dc_(CreateCompatibleDC(nullptr))
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        if (dc_)
            bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (!bitmap_)
            throw HostError(kExitSystem, L"cannot make a bitmap for the picture: " + ErrorText(GetLastError()));
        previous_ = SelectObject(dc_, bitmap_);
    }
    ~Canvas()
    {
        if (previous_)
            SelectObject(dc_, previous_);
        if (bitmap_)
            DeleteObject(bitmap_);
        if (dc_)
            DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC Dc() const { return dc_; }
    BYTE* Bits() const { return static_cast<BYTE*>(bits_); }

private:
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
};

// The window paints itself into the canvas, so that nothing lying over it on the screen shows.
void Capture(HWND window, const Canvas& canvas, SIZE size)
{
    if (!PrintWindow(window, canvas.Dc(), 0)) {
        HDC screen = GetWindowDC(window);
        const BOOL copied = screen && BitBlt(canvas.Dc(), 0, 0, size.cx, size.cy, screen, 0, 0, SRCCOPY);
        if (screen)
            ReleaseDC(window, screen);
        if (!copied)
            throw HostError(kExitSystem, L"cannot capture the grid's window: " + ErrorText(GetLastError()));
    }
    GdiFlush();
}

void Encode(const Canvas& canvas, SIZE size, const std::wstring& path)
{
    CComPtr<IWICImagingFactory> factory;
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           reinterpret_cast<void**>(&factory)),
          L"CoCreateInstance(WICImagingFactory)");
    const UINT stride = static_cast<UINT>(size.cx) * 4;
    CComPtr<IWICBitmap> bitmap;
    Check(factory->CreateBitmapFromMemory(size.cx, size.cy, GUID_WICPixelFormat32bppBGR, stride, stride * size.cy,
                                          canvas.Bits(), &bitmap),
          L"IWICImagingFactory::CreateBitmapFromMemory");
    CComPtr<IWICStream> stream;
    Check(factory->CreateStream(&stream), L"IWICImagingFactory::CreateStream");
    Check(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE), L"IWICStream::InitializeFromFilename");
    CComPtr<IWICBitmapEncoder> encoder;
    Check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), L"IWICImagingFactory::CreateEncoder");
    Check(encoder->Initialize(stream, WICBitmapEncoderNoCache), L"IWICBitmapEncoder::Initialize");
    CComPtr<IWICBitmapFrameEncode> frame;
    CComPtr<IPropertyBag2> options;
    Check(encoder->CreateNewFrame(&frame, &options), L"IWICBitmapEncoder::CreateNewFrame");
    Check(frame->Initialize(options), L"IWICBitmapFrameEncode::Initialize");
    Check(frame->SetSize(size.cx, size.cy), L"IWICBitmapFrameEncode::SetSize");
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    Check(frame->SetPixelFormat(&format), L"IWICBitmapFrameEncode::SetPixelFormat");
    // The frame converts from the bitmap's format to the one it settled on.
    Check(frame->WriteSource(bitmap, nullptr), L"IWICBitmapFrameEncode::WriteSource");
    Check(frame->Commit(), L"IWICBitmapFrameEncode::Commit");
    Check(encoder->Commit(), L"IWICBitmapEncoder::Commit");
}

}  // namespace

SIZE WritePicture(HWND window, const std::wstring& path)
{
    RECT rect;
    if (!GetWindowRect(window, &rect))
        throw HostError(kExitSystem, L"cannot measure the grid's window: " + ErrorText(GetLastError()));
    const SIZE size = {rect.right - rect.left, rect.bottom - rect.top};
    Canvas canvas(size.cx, size.cy);
    Capture(window, canvas, size);
    FileBeside out(path);
    Encode(canvas, size, out.TempPath());  // the stream and its file are closed when it returns
    out.Commit();
    return size;
}

bool TakePicture(const std::function<void()>& take)
{
    try {
        take();
        return true;
    } catch (const HostError& e) {
        Complain(L"quorlin-host: " + e.message);
        return false;
    }
}

}  // namespace quorlin_host
