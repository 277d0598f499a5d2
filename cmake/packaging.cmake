# Debian packages from the install components, with cpack -G DEB in a build
# directory:
#   libmirvoldane0     the shared library under its SONAME
#   libmirvoldane-bootstrap0  the bootstrap companion library under its SONAME
#   libmirvoldane-dev  headers, the .so links, pkg-config file, CMake package
#   mirvoldane         the command-line tool, its manual page and bundled table
# They install under /usr, where the loader and pkg-config look without help.

set(MV_DEB_MAINTAINER "mirvoldane maintainers <maintainers@mirvoldane.invalid>")

# Every Debian package carries its copyright file and changelog in
# /usr/share/doc/<package>. They belong to the packages only, not to a plain
# cmake --install.
string(TIMESTAMP MV_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(pair lib:libmirvoldane0 boot:libmirvoldane-bootstrap0 dev:libmirvoldane-dev
             tool:mirvoldane)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(MV_DEB_PACKAGE ${package})
  set(doc ${PROJECT_BINARY_DIR}/debian-doc/${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${doc}/changelog @ONLY)
  # gzip -n: no name or time stamp in the header, as Debian wants.
  execute_process(COMMAND gzip -9nf ${doc}/changelog)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME mirvoldane)
set(CPACK_PACKAGE_VENDOR "mirvoldane")
set(CPACK_PACKAGE_CONTACT ${MV_DEB_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own synopsis line; an
# empty summary keeps CPack from putting the project's in front of them all.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL lib boot dev tool)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MV_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://mirvoldane.invalid/")
# Dependencies on the system libraries come from the binaries themselves;
# between our packages, from the components' DEPENDS below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The tool's own library is found in the build directory, not on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libmirvoldane0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# A shlibs file and the ldconfig trigger for the package with the library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader cache through dpkg's ldconfig trigger, not a call in every
# maintainer script. CPack writes postinst and postrm calling ldconfig unless
# scripts of those names are listed here; the listed names, which do not
# exist, stop that, and CPack skips them, so the package has no scripts.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_BINARY_DIR}/no-script/postinst ${PROJECT_BINARY_DIR}/no-script/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIB_DESCRIPTION
   "hierarchical clustering of variables around latent components
A numerical library for the hierarchical clustering of the variables
(columns) of a data table around latent components. Every merge replaces
two clusters of variables by the first principal component of the pair.
Results are reproducible to the last bit on any x86-64 machine; faster SIMD
paths are chosen at run time and give the same bits.

This package holds the shared library.")

set(CPACK_DEBIAN_BOOT_PACKAGE_NAME libmirvoldane-bootstrap0)
set(CPACK_DEBIAN_BOOT_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_BOOT_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_BINARY_DIR}/no-script/postinst ${PROJECT_BINARY_DIR}/no-script/postrm)
set(CPACK_DEBIAN_BOOT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_BOOT_DESCRIPTION
   "bootstrap support for hierarchies of variables
Companion of the mirvoldane library: how often each cluster of a hierarchy
of variables comes back when the rows of the table are resampled, at one or
several sample sizes, with the approximately unbiased p-value of the
multiscale bootstrap. The numbers do not depend on how the replicates are
split across threads or machines.

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmirvoldane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE_DEPENDENT ON)
set(CPACK_DEBIAN_DEV_DESCRIPTION
   "hierarchical clustering of variables - development files
A numerical library for the hierarchical clustering of the variables
(columns) of a data table around latent components.

This package holds the C header, the pkg-config file and the CMake package
needed to build programs that use the library.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME mirvoldane)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
   "cluster the variables of a CSV table around latent components
Reads a CSV table and clusters its variables (columns) into a hierarchy
around latent components; prints the dendrogram, the merge losses, a
suggested number of clusters and its clusters, and writes JSON, CSV, SVG,
cluster scores, a scipy linkage matrix or a Newick tree.")

include(CPack)
cpack_add_component(lib)
cpack_add_component(boot DEPENDS lib)
cpack_add_component(dev DEPENDS lib boot)
cpack_add_component(tool DEPENDS lib boot)
