################################################################################
#
# jobqueue-provider
#
################################################################################

# The sources are the project checkout this tree lives in; an integrator
# building a release sets JOBQUEUE_PROVIDER_OVERRIDE_SRCDIR, or replaces
# these three lines with the release's tarball and its hash.
JOBQUEUE_PROVIDER_VERSION = 1.0.0
JOBQUEUE_PROVIDER_SITE = $(realpath $(BR2_EXTERNAL_JOBQUEUE_PATH)/..)
JOBQUEUE_PROVIDER_SITE_METHOD = local
# Build trees of the checkout (build-*/) are not sources.
JOBQUEUE_PROVIDER_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude='/build*/' --exclude='/out/'
JOBQUEUE_PROVIDER_LICENSE = MIT
JOBQUEUE_PROVIDER_LICENSE_FILES = LICENSE

# The ship-only build: no tests, no GoogleTest; the provider goes to
# /usr/lib/cmpi, the plugin directory brokers search (SFCB's default
# providerDirs include <libdir>/cmpi), outside the loader's search path.
JOBQUEUE_PROVIDER_CONF_OPTS = \
	-DJOBQUEUE_BUILD_TESTS=OFF \
	-DJOBQUEUE_WERROR=OFF \
	-DCMPI_PROVIDER_DIR=lib/cmpi \
	-DCIM_PREFIX="$(call qstrip,$(BR2_PACKAGE_JOBQUEUE_PROVIDER_CIM_PREFIX))" \
	-DJOBQUEUE_ADMIN_GROUP="$(call qstrip,$(BR2_PACKAGE_JOBQUEUE_PROVIDER_ADMIN_GROUP))" \
	-DJOBQUEUE_STATE_HANDLER="$(call qstrip,$(BR2_PACKAGE_JOBQUEUE_PROVIDER_STATE_HANDLER))" \
	-DJOBQUEUE_STATE_HANDLER_TIMEOUT=$(BR2_PACKAGE_JOBQUEUE_PROVIDER_STATE_HANDLER_TIMEOUT) \
	-DJOBQUEUE_LOCK_TIMEOUT="$(call qstrip,$(BR2_PACKAGE_JOBQUEUE_PROVIDER_LOCK_TIMEOUT))"

ifeq ($(BR2_PACKAGE_JOBQUEUE_PROVIDER_RUNNER),y)
JOBQUEUE_PROVIDER_CONF_OPTS += -DJOBQUEUE_BUILD_RUNNER=ON
else
JOBQUEUE_PROVIDER_CONF_OPTS += -DJOBQUEUE_BUILD_RUNNER=OFF
endif

$(eval $(cmake-package))
