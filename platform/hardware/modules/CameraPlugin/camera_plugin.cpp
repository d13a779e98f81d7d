// The capture plug-in of every simulated generation: each creation function opens the device of its
// generation.
#include <hardware/camera.h>

extern "C" {
int CameraCreateDeviceGen1(void *, int, hardware::camera::Device **d) {
    return hardware::camera::createDevice(1, d);
}
int CameraCreateDeviceGen2(void *, int, hardware::camera::Device **d) {
    return hardware::camera::createDevice(2, d);
}
int CameraCreateDeviceGen3(void *, int, hardware::camera::Device **d) {
    return hardware::camera::createDevice(3, d);
}
int CameraCreateDeviceGen4(void *, int, hardware::camera::Device **d) {
    return hardware::camera::createDevice(4, d);
}
int CameraCreateDeviceGen5(void *, int, hardware::camera::Device **d) {
    return hardware::camera::createDevice(5, d);
}
}
