// The graphs of the host: the render graph, source -> Sample Grabber (audio/PCM) -> Null
// Renderer, in a new filter graph with no reference clock, so that it runs as fast as
// the machine allows; and the play graph, source -> audio renderer.
#ifndef SARVEL_HOST_GRABGRAPH_H
#define SARVEL_HOST_GRABGRAPH_H

#include <dshow.h>
#include <qedit.h>

#include "comptr.h"

// In strmiids, but not declared by the headers.
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

// Creates a filter and adds it to the graph under name.
HRESULT AddFilterTo(IGraphBuilder *graph, REFCLSID clsid, const wchar_t *name, ComPtr<IBaseFilter> *out);
// Connects from's output pin straight to to's input pin.
HRESULT ConnectFilters(IGraphBuilder *graph, IBaseFilter *from, IBaseFilter *to);

struct GrabberGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> grabber, sink;
    ComPtr<ISampleGrabber> grab;  // calls the callback with every sample
};

// Builds the graph around source and connects it; the callback's SampleCB sees every
// sample delivered. On failure *out holds what was made so far.
HRESULT BuildGrabberGraph(IBaseFilter *source, ISampleGrabberCB *callback, GrabberGraph *out);

// The play graph: source -> DirectSound Renderer, whose audio device is the graph's
// reference clock.
struct PlayGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> renderer;
};

// Builds the play graph around source. Fails when there is no audio device to play on.
HRESULT BuildPlayGraph(IBaseFilter *source, PlayGraph *out);

#endif
