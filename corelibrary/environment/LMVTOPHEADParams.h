#pragma once
// Tunable parameters of the top-of-head detector. The record lives here, below the face code,
// because Environment keeps a whole copy of it by value; the detector and its parameter file use
// the same field names and order (the names are also the keys of the file).

struct LMVTOPHEADParams {
    int disable = 0;                         // non-zero turns the detector off
    double shift = 0.25;                     // band ends this many face heights above the face top
    int y_median_window = 31;                // median filter size for the luminance plane
    int y_threshold_offset = 10;             // distance of the luminance threshold from Otsu's value
    int y_adaptive_gaussian = 5;             // block size of the adaptive luminance threshold
    int shift_trG = 3;                       // min distance of gradient threshold from histogram peak
    int dilation_kernel = 15;                // side of the square dilation of the gradient mask
    double shift1 = 0.9;                     // start of the polarity strip, fraction of band height
    double delta_max = 0.7;                  // upper bound of the contour's box-fill deficit
    double k1_max = 0.9;                     // upper bound of box height / face height
    double k1_min = 0.1;                     // lower bound of box height / face height (colour planes)
    double k2_min = 0.03;                    // lower bound of box area / (band width x face height)
    double k3_max = 0.1;                     // upper bound of gap below the box / face height
    double k1_min_grad = 0.01;               // as k1_min, gradient mask
    double k2_min_grad = 0.001;              // as k2_min, gradient mask
    double k3_max_grad = 0.2;                // as k3_max, gradient mask
    int L3_max = 22;                         // vertex count bound of the simplified contour (exclusive)
    double search_area_width_factor = 1.1;   // band width as a multiple of the face width
    double target_gap_min = 0.1;             // carried in the record and the file only
    double rel_gap_diff_min = 0.2;           // carried in the record and the file only
    double shift2scale = 0.5;                // carried in the record and the file only
};
