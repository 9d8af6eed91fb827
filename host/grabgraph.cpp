/*
 * Builds two kinds of filter graph by creating, adding and directly connecting filters around a
 * source the caller supplies. Each step runs only if the earlier ones succeeded, so the first
 * failing HRESULT is the one returned, and the caller's struct keeps the interfaces obtained up to
 * then.
 */
#include "grabgraph.h"

#include "source.h"

HRESULT AddFilterTo(IGraphBuilder *graph, REFCLSID clsid, const wchar_t *name, ComPtr<IBaseFilter> *out) {
    HRESULT hr = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->OutVoid());
    return SUCCEEDED(hr) ? graph->AddFilter(out->Get(), name) : hr;
}

HRESULT ConnectFilters(IGraphBuilder *graph, IBaseFilter *from, IBaseFilter *to) {
    ComPtr<IPin> out, in;
    HRESULT hr = GetOutputPin(from, PINDIR_OUTPUT, &out);
    // GetOutputPin takes the direction as an argument, so it serves for the input pin too.
    if (SUCCEEDED(hr)) hr = GetOutputPin(to, PINDIR_INPUT, &in);
    // ConnectDirect inserts no converters between the pins; the NULL type leaves the format for
    // them to agree on.
    return SUCCEEDED(hr) ? graph->ConnectDirect(out.Get(), in.Get(), NULL) : hr;
}

HRESULT BuildGrabberGraph(IBaseFilter *source, ISampleGrabberCB *callback, GrabberGraph *out) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  out->graph.OutVoid());
    if (FAILED(hr)) return hr;
    IGraphBuilder *graph = out->graph.Get();
    hr = graph->AddFilter(source, L"Source");
    if (SUCCEEDED(hr)) hr = AddFilterTo(graph, CLSID_SampleGrabber, L"Grabber", &out->grabber);
    if (SUCCEEDED(hr)) hr = out->grabber.As(IID_ISampleGrabber, &out->grab);
    if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE mt;
        // The zeroed fields leave rate, channels and bit depth open, so only major type and
        // subtype are constrained. The type must be set before the grabber is connected.
        ZeroMemory(&mt, sizeof(mt));
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        hr = out->grab->SetMediaType(&mt);
    }
    if (SUCCEEDED(hr)) hr = out->grab->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr)) hr = out->grab->SetOneShot(FALSE);
    // 0 selects SampleCB; 1 would select BufferCB.
    if (SUCCEEDED(hr)) hr = out->grab->SetCallback(callback, 0);
    if (SUCCEEDED(hr)) hr = AddFilterTo(graph, CLSID_NullRenderer, L"Null Renderer", &out->sink);
    if (SUCCEEDED(hr)) hr = ConnectFilters(graph, source, out->grabber.Get());
    if (SUCCEEDED(hr)) hr = ConnectFilters(graph, out->grabber.Get(), out->sink.Get());
    if (FAILED(hr)) return hr;
    ComPtr<IMediaFilter> mediaFilter;
    hr = out->graph.As(IID_IMediaFilter, &mediaFilter);
    return SUCCEEDED(hr) ? mediaFilter->SetSyncSource(NULL) : hr;
}

HRESULT BuildPlayGraph(IBaseFilter *source, PlayGraph *out) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  out->graph.OutVoid());
    if (SUCCEEDED(hr)) hr = out->graph->AddFilter(source, L"Source");
    // Unlike the grabber graph, this one keeps its clock, so samples are played at their
    // timestamps.
    if (SUCCEEDED(hr)) hr = AddFilterTo(out->graph.Get(), CLSID_DSoundRender, L"Audio Renderer", &out->renderer);
    // Without a device the renderer is created, but refuses every format.
    if (SUCCEEDED(hr)) hr = ConnectFilters(out->graph.Get(), source, out->renderer.Get());
    return hr;
}
