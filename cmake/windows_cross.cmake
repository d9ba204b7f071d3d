# Pieces of the Windows cross build that the host build finds as packages.

# QCoro is used through its header-only templates (tasks, futures, signals); its compiled parts
# have no Windows build, so nothing of it is linked. The SDK carries its headers.
find_path(LAUNCHER_QCORO_INCLUDE_DIR NAMES QCoro/QCoroTask PATH_SUFFIXES qcoro6 REQUIRED)
foreach(part Core Network)
  add_library(QCoro6::${part} INTERFACE IMPORTED)
  target_include_directories(QCoro6::${part} INTERFACE
    ${LAUNCHER_QCORO_INCLUDE_DIR} ${LAUNCHER_QCORO_INCLUDE_DIR}/QCoro ${LAUNCHER_QCORO_INCLUDE_DIR}/qcoro)
  target_link_libraries(QCoro6::${part} INTERFACE Qt6::Core)
endforeach()
