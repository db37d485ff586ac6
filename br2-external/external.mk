include $(sort $(wildcard $(BR2_EXTERNAL_JOBQUEUE_PATH)/package/*/*.mk))
