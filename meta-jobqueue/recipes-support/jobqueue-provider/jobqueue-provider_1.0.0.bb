SUMMARY = "CIM_JobQueue provider for CMPI object managers"
DESCRIPTION = "A CMPI provider that publishes the device's job queues as \
instances of CIM_JobQueue to a CIM object manager (broker) and lets a \
permitted caller change a queue's state, with jobqueue-config, the tool \
that checks and edits their configuration file."
SECTION = "admin"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=5600b6a56ef10a9125713d33e470efca"

# The project's git repository and commit. By default the repository this
# layer is kept in, at the head of its main branch; a distribution names
# the project's release repository (or its mirror) and commit instead.
JOBQUEUE_GIT_URI ?= "git://${@os.path.dirname(d.getVar('JOBQUEUE_LAYERDIR'))};protocol=file"
JOBQUEUE_GIT_BRANCH ?= "main"
SRC_URI = "${JOBQUEUE_GIT_URI};branch=${JOBQUEUE_GIT_BRANCH}"
SRCREV ?= "${AUTOREV}"
PV .= "+git"

inherit cmake

# The build settings (see the integrator's guide); compiled in.
JOBQUEUE_CIM_PREFIX ?= "/usr/local/cim/"
JOBQUEUE_ADMIN_GROUP ?= "cimadmin"
JOBQUEUE_STATE_HANDLER ?= ""
JOBQUEUE_STATE_HANDLER_TIMEOUT ?= "30"
JOBQUEUE_LOCK_TIMEOUT ?= ""

# The configuration file the provider reads: <prefix>/etc/Providers/JobQueue.ini
# (the file's place; the compiled-in name keeps the prefix as given).
JOBQUEUE_CONFIG_FILE = "${@d.getVar('JOBQUEUE_CIM_PREFIX').rstrip('/') + '/etc/Providers/JobQueue.ini'}"

PACKAGECONFIG ??= ""
PACKAGECONFIG[runner] = "-DJOBQUEUE_BUILD_RUNNER=ON,-DJOBQUEUE_BUILD_RUNNER=OFF"
PACKAGECONFIG[static-runtime] = "-DJOBQUEUE_STATIC_RUNTIME=ON,-DJOBQUEUE_STATIC_RUNTIME=OFF"

# The ship-only build. The provider goes to ${libdir}/cmpi, the plugin
# directory brokers search (SFCB's default providerDirs include it), outside
# the loader's search path.
EXTRA_OECMAKE = " \
    -DJOBQUEUE_BUILD_TESTS=OFF \
    -DJOBQUEUE_WERROR=OFF \
    -DCMPI_PROVIDER_DIR=${libdir}/cmpi \
    -DJOBQUEUE_REGISTRATION_DIR=${datadir}/cmpiKelmar_JobQueueProvider \
    -DCIM_PREFIX='${JOBQUEUE_CIM_PREFIX}' \
    -DJOBQUEUE_ADMIN_GROUP='${JOBQUEUE_ADMIN_GROUP}' \
    -DJOBQUEUE_STATE_HANDLER='${JOBQUEUE_STATE_HANDLER}' \
    -DJOBQUEUE_STATE_HANDLER_TIMEOUT=${JOBQUEUE_STATE_HANDLER_TIMEOUT} \
    -DJOBQUEUE_LOCK_TIMEOUT='${JOBQUEUE_LOCK_TIMEOUT}' \
"

PACKAGES =+ "jobqueue-config ${PN}-runner"

# The provider with the registration files and the configuration. A broker
# loads lib<location>.so, so the unversioned link is the provider's own
# file, not a development link: it stays with the library (the exception
# the dev-so check makes for dynamically loaded modules).
FILES:${PN} += " \
    ${libdir}/cmpi/libcmpiKelmar_JobQueueProvider.so.* \
    ${libdir}/cmpi/libcmpiKelmar_JobQueueProvider.so \
    ${datadir}/cmpiKelmar_JobQueueProvider \
    ${JOBQUEUE_CONFIG_FILE} \
"
INSANE_SKIP:${PN} += "dev-so"
CONFFILES:${PN} = "${JOBQUEUE_CONFIG_FILE}"

# The tool checks and edits the provider's configuration.
FILES:jobqueue-config = "${bindir}/jobqueue-config"
RDEPENDS:jobqueue-config = "${PN}"
SUMMARY:jobqueue-config = "Checks and edits the CIM_JobQueue provider's configuration"

FILES:${PN}-runner = "${bindir}/cmpi-run"
SUMMARY:${PN}-runner = "Runs one CIM operation through the CIM_JobQueue provider without a broker"
