/* The interface map, creation and identity: CreateInstance and QueryInterface for every entry of
 * kInterfaceMap from each of the server's pointers, and the server aggregated by an outer object
 * of ours. server_create gives the other areas a server object and its three faces. */
#include "harness.h"

/* Indexed by Face, so the order must follow the enum's values. */
static const char* const kFaceNames[] = {"none", "identity", "replay", "record"};

/* Returns 1 only when all three faces are there, each holding a reference of its own. On 0 some
   may already be filled, so the caller still passes the server to server_release, as
   check_interface_map does. */
int server_create(Server* server)
{
    memset(server, 0, sizeof(*server));
    IClassFactory* factory = get_factory();
    if (!factory)
        return 0;
    HRESULT hr = IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, (void**)&server->faces[FACE_IDENTITY]);
    IClassFactory_Release(factory);
    if (FAILED(hr))
        return 0;
    /* The results are not looked at: the faces were zeroed at the start, and the return statement
       takes a null one as failure. */
    IUnknown_QueryInterface(server->faces[FACE_IDENTITY], &kIID_ITavCustomReplay, (void**)&server->faces[FACE_REPLAY]);
    IUnknown_QueryInterface(server->faces[FACE_IDENTITY], &kIID_ITavCustomRecord, (void**)&server->faces[FACE_RECORD]);
    return server->faces[FACE_REPLAY] && server->faces[FACE_RECORD];
}

/* Goes from the highest face down to 1, so the identity is released last; index 0 is no face.
   Empty entries are skipped and the struct is zeroed, so releasing a partly created server, or the
   same one twice, is harmless. */
void server_release(Server* server)
{
    for (int i = COUNT(server->faces) - 1; i > 0; --i)
        if (server->faces[i])
            IUnknown_Release(server->faces[i]);
    memset(server, 0, sizeof(*server));
}

void* face_of(Server* server, const char* iface)
{
    /* QueryInterface refuses ITavCustTableReplay according to kInterfaceMap, so its slots are
       reached through the replay pointer. Every name other than the two tested here gets the
       identity, unknown names included. */
    if (strcmp(iface, "ITavCustTableReplay") == 0)
        return server->faces[FACE_REPLAY];
    if (strcmp(iface, "ITavCustomRecord") == 0)
        return server->faces[FACE_RECORD];
    return server->faces[FACE_IDENTITY];
}

void check_creation(void)
{
    begin_group("creation");
    IClassFactory* factory = get_factory();
    if (!factory) {
        fail("class object", "not available");
        return;
    }
    for (int i = 0; i < kInterfaceMapCount; ++i) {
        const MapRow* row = &kInterfaceMap[i];
        /* Starts as a non-null value so that a refusal which leaves *ppv untouched can be told
           from one that sets it to null. */
        IUnknown* out = (IUnknown*)1;
        HRESULT hr = IClassFactory_CreateInstance(factory, NULL, row->iid, (void**)&out);
        /* A row without a face has the value 0 and expects the refusal; any other face expects
           S_OK. */
        check_hr(row->name, "CreateInstance", hr, row->face ? S_OK : E_NOINTERFACE);
        if (FAILED(hr))
            check_true(row->name, "*ppv not null after the refusal", out == NULL);
        else if (out)
            IUnknown_Release(out);
    }
    check_hr("a null result pointer", "CreateInstance", IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, NULL),
             E_POINTER);

    /* Holds the object to exact counts: it starts with the creator's one reference, so AddRef
       gives 2 and the two releases give 1 and 0. After the 0 the pointer must not be used again. */
    IUnknown* object = NULL;
    if (SUCCEEDED(IClassFactory_CreateInstance(factory, NULL, &kIID_IUnknown, (void**)&object))) {
        check_long("a new object", "AddRef's new count", (long)IUnknown_AddRef(object), 2);
        check_long("a new object", "Release's new count", (long)IUnknown_Release(object), 1);
        check_long("a new object", "the last Release's count", (long)IUnknown_Release(object), 0);
    }
    IClassFactory_Release(factory);
}

void check_interface_map(void)
{
    begin_group("interface map");
    Server server;
    if (!server_create(&server)) {
        fail("server object", "not created with its three interfaces");
        server_release(&server);
        return;
    }
    IUnknown** faces = server.faces;
    /* check_true prints its text when the condition is false, so each text names the fault while
       the condition states what must hold. */
    check_true("identity", "the replay pointer is the identity", faces[FACE_REPLAY] != faces[FACE_IDENTITY]);
    check_true("identity", "the record pointer is the identity", faces[FACE_RECORD] != faces[FACE_IDENTITY]);
    check_true("identity", "the record pointer is the replay pointer", faces[FACE_RECORD] != faces[FACE_REPLAY]);
    /* Asks for all ten entries from each of the three pointers, 30 queries in all. COM wants the
       same answer whichever pointer is asked, so IDispatch asked of the record pointer must still
       give the replay pointer. */
    for (int from = FACE_IDENTITY; from <= FACE_RECORD; ++from) {
        for (int i = 0; i < kInterfaceMapCount; ++i) {
            const MapRow* row = &kInterfaceMap[i];
            char label[96];
            snprintf(label, sizeof(label), "%s asked of the %s pointer", row->name, kFaceNames[from]);
            IUnknown* out = (IUnknown*)1;
            HRESULT hr = IUnknown_QueryInterface(server.faces[from], row->iid, (void**)&out);
            check_hr(label, "QueryInterface", hr, row->face ? S_OK : E_NOINTERFACE);
            if (SUCCEEDED(hr)) {
                if (out != server.faces[row->face])
                    fail(label, "handed out another pointer than the %s pointer", kFaceNames[row->face]);
                /* A successful query added a reference even if it handed out the wrong pointer, so
                   it is given back in both cases. */
                IUnknown_Release(out);
            } else {
                check_true(label, "*ppv not null after the refusal", out == NULL);
            }
        }
    }
    check_hr("a null result pointer", "QueryInterface",
             IUnknown_QueryInterface(server.faces[FACE_IDENTITY], &kIID_ITavCustomRecord, NULL), E_POINTER);
    server_release(&server);
}

/* An outer object of our own, aggregating the server. */
static HRESULT STDMETHODCALLTYPE outer_QueryInterface(Outer* self, REFIID riid, void** out)
{
    /* Counted before anything is decided, so refused and forwarded queries count as well;
       check_aggregation compares the number before and after one call. */
    self->queries++;
    /* IUnknown is answered here and never forwarded, because the outer object is the identity of
       the whole aggregate. */
    if (IsEqualGUID(riid, &kIID_IUnknown)) {
        self->refs++;
        *out = self;
        return S_OK;
    }
    /* inner is still null while CreateInstance runs, so a query arriving then is refused.
       Forwarding relies on inner answering by itself: if it passed queries back to the outer
       object, the two would call each other without end. */
    if (self->inner)
        return IUnknown_QueryInterface(self->inner, riid, out);
    *out = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE outer_AddRef(Outer* self)
{
    return ++self->refs;
}

static ULONG STDMETHODCALLTYPE outer_Release(Outer* self)
{
    /* Nothing is freed at zero, since the caller provides the memory; in check_aggregation the
       object lies on the stack. */
    return --self->refs;
}

static void* g_outerSlots[3] = {(void*)outer_QueryInterface, (void*)outer_AddRef, (void*)outer_Release};

void outer_init(Outer* outer)
{
    memset(outer, 0, sizeof(*outer));
    outer->lpVtbl = g_outerSlots;
    /* The one reference stands for whoever set the object up, so balanced AddRef and Release calls
       never bring the count to zero. */
    outer->refs = 1;
}

void check_aggregation(void)
{
    begin_group("aggregation");
    IClassFactory* factory = get_factory();
    if (!factory) {
        fail("class object", "not available");
        return;
    }
    Outer outer;
    outer_init(&outer);
    void* refused = (void*)1;
    /* COM allows an aggregated object to be created only with IID_IUnknown, because the outer
       object needs the inner's own IUnknown to control its lifetime. */
    check_hr("an outer object asking for IDispatch", "CreateInstance",
             IClassFactory_CreateInstance(factory, (IUnknown*)&outer, &kIID_IDispatch, &refused), CLASS_E_NOAGGREGATION);
    check_true("an outer object asking for IDispatch", "*ppv not null after the refusal", refused == NULL);

    HRESULT hr = IClassFactory_CreateInstance(factory, (IUnknown*)&outer, &kIID_IUnknown, (void**)&outer.inner);
    IClassFactory_Release(factory);
    check_hr("an outer object asking for IUnknown", "CreateInstance", hr, S_OK);
    if (FAILED(hr) || !outer.inner)
        return;
    check_true("inner IUnknown", "is the outer object", outer.inner != (IUnknown*)&outer);
    /* The inner IUnknown is the one pointer that does not defer to the outer object: asked for
       IUnknown it must return itself, while the aggregate's other interfaces lead to the outer
       one. */
    IUnknown* self = NULL;
    IUnknown_QueryInterface(outer.inner, &kIID_IUnknown, (void**)&self);
    check_true("inner IUnknown", "does not answer IUnknown with itself", self == outer.inner);
    if (self)
        IUnknown_Release(self);
    void* table = (void*)1;
    check_hr("inner IUnknown", "QueryInterface for ITavCustTableReplay",
             IUnknown_QueryInterface(outer.inner, &kIID_ITavCustTableReplay, &table), E_NOINTERFACE);

    /* Baseline for the counts below. References on the record interface belong to the outer
       object, so from a baseline of 1 the query gives 2, AddRef 3, Release 2, and the final
       releases lead back to 1. */
    LONG before = outer.refs;
    IUnknown* record = NULL;
    check_hr("inner IUnknown", "QueryInterface for ITavCustomRecord",
             IUnknown_QueryInterface(outer.inner, &kIID_ITavCustomRecord, (void**)&record), S_OK);
    if (!record)
        return;
    check_long("ITavCustomRecord of the aggregate", "outer references after the query", outer.refs, before + 1);
    IUnknown_AddRef(record);
    check_long("ITavCustomRecord of the aggregate", "outer references after its AddRef", outer.refs, before + 2);
    IUnknown_Release(record);
    check_long("ITavCustomRecord of the aggregate", "outer references after its Release", outer.refs, before + 1);

    /* The query on the record pointer has to go to the outer object, which raises its count by one
       and forwards to inner, and that supplies the replay pointer. */
    int queries = outer.queries;
    IUnknown* replay = NULL;
    IUnknown_QueryInterface(record, &kIID_ITavCustomReplay, (void**)&replay);
    check_long("ITavCustomRecord of the aggregate", "queries that reached the outer object", outer.queries,
               queries + 1);
    check_true("ITavCustomRecord of the aggregate", "no ITavCustomReplay through the outer object", replay != NULL);
    if (replay)
        IUnknown_Release(replay);
    /* The interfaces are given back before inner, whose last Release ends the object behind them. */
    IUnknown_Release(record);
    check_long("ITavCustomRecord of the aggregate", "outer references after all releases", outer.refs, before);
    /* inner keeps a count of its own, apart from the outer one. Only the reference from
       CreateInstance is left on it, so this Release must answer 0. */
    check_long("inner IUnknown", "the last Release's count", (long)IUnknown_Release(outer.inner), 0);
}
