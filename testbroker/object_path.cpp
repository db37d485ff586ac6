// The broker's CMPIObjectPath objects.
#include "objects.h"

namespace testbroker {

namespace {

CMPIObjectPath *pathClone(const CMPIObjectPath *op, CMPIStatus *rc)
{
    State &st = ownerOf(op);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    return &st.clonePath(*self<PathObj>(op), true)->h.cmpi;
}

// Common part of the three setters. Null text is refused before the field is touched, so the old
// value survives.
CMPIStatus setText(const Object *o, std::string &field, const char *text)
{
    if (text == nullptr) return status(CMPI_RC_ERR_INVALID_PARAMETER);
    // The field is passed by reference and first accessed under this lock, so a getter on another
    // thread does not see it half written.
    Lock lock(o->owner->mutex);
    field = text;
    return status(CMPI_RC_OK);
}

// Common part of the getters that count as services. The member pointer selects the field, which
// is read inside the lambda and so under the lock that create takes.
CMPIString *getText(const CMPIObjectPath *op, Service service, const std::string PathObj::*field,
                    CMPIStatus *rc)
{
    State &st = ownerOf(op);
    return create(st, service, rc, [&] {
        setRc(rc, CMPI_RC_OK);
        // Each call makes a new counted string holding a copy, so the caller releases it, and a
        // later setter does not change it.
        return &st.string((self<PathObj>(op)->*field).c_str(), true)->h.cmpi;
    });
}

CMPIStatus pathSetNameSpace(CMPIObjectPath *op, const char *ns)
{
    return setText(self<PathObj>(op), self<PathObj>(op)->ns, ns);
}
CMPIString *pathGetNameSpace(const CMPIObjectPath *op, CMPIStatus *rc)
{
    return getText(op, Service::GetNameSpace, &PathObj::ns, rc);
}
CMPIStatus pathSetHostname(CMPIObjectPath *op, const char *hn)
{
    return setText(self<PathObj>(op), self<PathObj>(op)->host, hn);
}
CMPIString *pathGetHostname(const CMPIObjectPath *op, CMPIStatus *rc)
{
    State &st = ownerOf(op);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    // The host name getter works like getText but passes through no Service, so it is neither
    // counted nor faulted. A host that was never set comes back as an empty string, not as null.
    return &st.string(self<PathObj>(op)->host.c_str(), true)->h.cmpi;
}
CMPIStatus pathSetClassName(CMPIObjectPath *op, const char *cn)
{
    return setText(self<PathObj>(op), self<PathObj>(op)->cls, cn);
}
CMPIString *pathGetClassName(const CMPIObjectPath *op, CMPIStatus *rc)
{
    return getText(op, Service::GetClassName, &PathObj::cls, rc);
}

CMPIStatus pathAddKey(CMPIObjectPath *op, const char *name, const CMPIValue *value,
                      const CMPIType type)
{
    State &st = ownerOf(op);
    // Adding a key that exists, in whatever case, replaces its value and keeps its place.
    // CMPI_keyValue marks the datum as a key. With a fault due, the store does not run and the
    // path is unchanged.
    return act(st, Service::AddKey,
               [&] { return st.store(self<PathObj>(op)->keys, name, value, type, CMPI_keyValue); });
}

CMPIData pathGetKey(const CMPIObjectPath *op, const char *name, CMPIStatus *rc)
{
    State &st = ownerOf(op);
    return getData(st, Service::GetKey, rc, [&] {
        // A missing key is CMPI_RC_ERR_NOT_FOUND, whereas an index past the end in pathGetKeyAt
        // gives CMPI_RC_ERR_NO_SUCH_PROPERTY.
        return st.lookup(self<PathObj>(op)->keys, name, CMPI_RC_ERR_NOT_FOUND, rc);
    });
}

CMPIData pathGetKeyAt(const CMPIObjectPath *op, CMPICount index, CMPIString **name, CMPIStatus *rc)
{
    State &st = ownerOf(op);
    Lock lock(st.mutex);
    // Keys are numbered from 0 in the order in which they were first added. A name returned here
    // is a new string for the caller to release.
    return st.at(self<PathObj>(op)->keys, index, name, rc);
}

CMPICount pathGetKeyCount(const CMPIObjectPath *op, CMPIStatus *rc)
{
    Lock lock(ownerOf(op).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<PathObj>(op)->keys.size());
}

CMPIStatus pathSetNameSpaceFrom(CMPIObjectPath *op, const CMPIObjectPath *src)
{
    CMPIStatus rc = status(CMPI_RC_OK);
    Lock lock(ownerOf(op).mutex);
    // argument sets rc only when it refuses src, so the OK from above stands on success. A refused
    // source leaves the namespace as it was.
    if (auto *from = argument<PathObj>(src, pathFT(), &rc)) self<PathObj>(op)->ns = from->ns;
    return rc;
}

CMPIStatus pathSetHostAndNameSpaceFrom(CMPIObjectPath *op, const CMPIObjectPath *src)
{
    CMPIStatus rc = status(CMPI_RC_OK);
    Lock lock(ownerOf(op).mutex);
    if (auto *from = argument<PathObj>(src, pathFT(), &rc)) {
        // Host and namespace are copied together or, if src is refused, not at all. Class name and
        // keys of the target are kept.
        self<PathObj>(op)->ns = from->ns;
        self<PathObj>(op)->host = from->host;
    }
    return rc;
}

CMPIData pathClassQualifier(const CMPIObjectPath *, const char *, CMPIStatus *rc)
{
    // This broker has no class definitions to take qualifiers from, so the four qualifier getters
    // all answer with a null datum.
    return notSupportedData(rc);
}
CMPIData pathPropertyQualifier(const CMPIObjectPath *, const char *, const char *, CMPIStatus *rc)
{
    return notSupportedData(rc);
}
CMPIData pathMethodQualifier(const CMPIObjectPath *, const char *, const char *, CMPIStatus *rc)
{
    return notSupportedData(rc);
}
CMPIData pathParameterQualifier(const CMPIObjectPath *, const char *, const char *, const char *,
                                CMPIStatus *rc)
{
    return notSupportedData(rc);
}

CMPIString *pathToString(const CMPIObjectPath *op, CMPIStatus *rc)
{
    State &st = ownerOf(op);
    std::string text = formatPath(op);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    // The new string copies the text, so the local one may go out of scope. It is counted as live
    // and the caller releases it.
    return &st.string(text.c_str(), true)->h.cmpi;
}

}  // namespace

CMPIObjectPathFT *pathFT()
{
    // The address of this table also serves as a type tag: argument() and State::copyIn take a
    // path for one of this broker's when its ft equals it. A second copy of the table would make
    // valid paths be refused.
    static CMPIObjectPathFT ft{CMPIVersion100,
                               releaseObject<CMPIObjectPath>,
                               pathClone,
                               pathSetNameSpace,
                               pathGetNameSpace,
                               pathSetHostname,
                               pathGetHostname,
                               pathSetClassName,
                               pathGetClassName,
                               pathAddKey,
                               pathGetKey,
                               pathGetKeyAt,
                               pathGetKeyCount,
                               pathSetNameSpaceFrom,
                               pathSetHostAndNameSpaceFrom,
                               pathClassQualifier,
                               pathPropertyQualifier,
                               pathMethodQualifier,
                               pathParameterQualifier,
                               pathToString};
    return &ft;
}

}  // namespace testbroker
