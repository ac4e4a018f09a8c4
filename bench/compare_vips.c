/* libvips's side of bench/compare, through its C API so that only the resize is timed, on an
 * image already in memory, one thread:
 *   zrv_compare_vips IN.ppm TW TH KERNEL RUNS
 * KERNEL is a vips kernel name (linear, cubic, mitchell, lanczos3, ...) for vips_resize with gap 0
 * (no box shrink first), or "shrink" for vips_shrink, its box filter. Prints the median
 * milliseconds of RUNS resizes after one warm-up. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vips/vips.h>

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* One resize, evaluated in full into memory. */
static int resizeOnce(VipsImage* in, int tw, int th, const char* kernel) {
    VipsImage* out = NULL;
    const double h = (double)tw / in->Xsize, v = (double)th / in->Ysize;
    int failed;
    if (strcmp(kernel, "shrink") == 0)
        failed = vips_shrink(in, &out, 1.0 / h, 1.0 / v, NULL);
    else
        failed = vips_resize(in, &out, h, "vscale", v, "kernel", vips_enum_from_nick("zrv", VIPS_TYPE_KERNEL, kernel),
                             "gap", 0.0, NULL);
    if (failed) return 0;
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    g_object_unref(out);
    if (!pixels) return 0;
    g_free(pixels);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 6 || VIPS_INIT(argv[0])) {
        fprintf(stderr, "usage: zrv_compare_vips IN.ppm TW TH KERNEL RUNS\n");
        return 2;
    }
    vips_concurrency_set(1);
    vips_cache_set_max(0); /* every run computes */
    VipsImage* file = vips_image_new_from_file(argv[1], NULL);
    VipsImage* in = file ? vips_image_copy_memory(file) : NULL;
    if (!in) {
        fprintf(stderr, "%s\n", vips_error_buffer());
        return 1;
    }
    const int tw = atoi(argv[2]), th = atoi(argv[3]), runs = atoi(argv[5]) > 0 ? atoi(argv[5]) : 1;
    if (!resizeOnce(in, tw, th, argv[4])) {
        fprintf(stderr, "%s\n", vips_error_buffer());
        return 1;
    }
    double* times = malloc(sizeof(double) * runs);
    for (int i = 0; i < runs; ++i) {
        const double start = nowMs();
        if (!resizeOnce(in, tw, th, argv[4])) return 1;
        times[i] = nowMs() - start;
    }
    qsort(times, runs, sizeof(double), compareDoubles);
    printf("%.3f\n", times[runs / 2]);
    free(times);
    g_object_unref(in);
    g_object_unref(file);
    return 0;
}
