# The identity's installer forms. The identity itself (KORVANE_ID_*) comes from
# data/identity.json through cmake/identity.cmake. Sets KORVANE_ID_VERSION_QUAD
# (major.minor.patch.0, the form of the Windows version blocks).
set(KORVANE_ID_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
# Who makes the program, as the installers' publisher and the package's maintainer field.
set(KORVANE_PUBLISHER "Korvane")
set(KORVANE_MAINTAINER "Korvane <desktop@korvane.app>" CACHE STRING
    "Maintainer field of the Linux package")
