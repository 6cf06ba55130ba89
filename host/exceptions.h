// The failures that the player's side of the interface throws. The component's own code throws none of
// these; only this layer and the player do.
#pragma once
#include <exception>

class exception_io : public std::exception {
public:
    const char* what() const noexcept override { return "Input/output error"; }
};

class exception_io_data : public exception_io {
public:
    const char* what() const noexcept override { return "Unsupported format or corrupted file"; }
};

class exception_io_data_truncation : public exception_io_data {
public:
    const char* what() const noexcept override { return "Unsupported format or corrupted file"; }
};

class exception_aborted : public std::exception {
public:
    const char* what() const noexcept override { return "User abort"; }
};

class exception_service_not_found : public std::exception {
public:
    const char* what() const noexcept override { return "Service not found"; }
};

class exception_service_duplicated : public std::exception {
public:
    const char* what() const noexcept override { return "Service duplicated"; }
};
