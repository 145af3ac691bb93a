# The demo: the local service's demo mode and whole demo runs.
vorq_add_test(demo_service_test LABEL demo SOURCES demo_service_test.cpp)
