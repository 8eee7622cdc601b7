# The per-user store of values kept between runs.
target_sources(norviplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/UserStore.cpp)
target_sources(platform_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/UserStoreTest.cpp)
